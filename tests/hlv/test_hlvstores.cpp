// Stores and their files by SQL: COPY, RENAME and DELETE FILE with plain names confined to the store's folder,
// listings that recognise backup files, and BACKUP and RESTORE DATABASE (compression, a foreign signature, a
// failure part way that leaves the database as it was).
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "hlv/common/hlverror.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/session/hlvlocalstore.h"
#include "hlv/storage/hlvbackupfile.h"
#include "hlv/sql/hlvstmtmgr.h"
#include "tests/hlv/hlverrortest.h"
#include "tests/hlv/hlvsessiontest.h"
#include "tests/hlv/hlvsqltest.h"

using namespace hlv;
using hlvtest::TEngine;
using hlvtest::TSalesSession;
using hlvtest::TTempDir;
namespace fs = std::filesystem;

namespace {

// Runs one statement; a query answers its rows "a|b;" each.
std::string Sql(THLVDatabaseManager& ADatabase, const String& AText)
{
    return hlvtest::RunSql(ADatabase, AText);
}

int32_t SqlError(THLVDatabaseManager& ADatabase, const String& AText, String* AMessage = nullptr)
{
    return hlvtest::RunSqlError(ADatabase, AText, AMessage);
}

std::string ReadAll(const fs::path& AFile) { return hlvtest::ReadWholeFile(AFile); }

void WriteAll(const fs::path& AFile, const std::string& AText) { std::ofstream(AFile, std::ios::binary) << AText; }

// Every file of a folder (not below it) with its bytes.
std::map<std::string, std::string> FolderFiles(const fs::path& AFolder)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(AFolder))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = ReadAll(entry.path());
    return files;
}

struct TStores {
    TTempDir Dir;
    TEngine Engine{Dir.Path()};
    TSalesSession Sales{Engine.Engine};
    THLVDatabaseManager& Config = *Sales.Session.ConfigDatabaseManager();
    fs::path Root = fs::path(Dir.Path());

    TStores()
    {
        Sql(Config, u"CREATE STORE A AS LOCAL PATH 'storeA'");
        Sql(Config, u"CREATE STORE B AS LOCAL PATH 'storeB'");
        fs::create_directories(Root / "storeA");
        fs::create_directories(Root / "storeB");
    }
};

} // namespace

TEST(HLVStores, FilesAreCopiedRenamedAndDeletedWithinAndAcrossStores)
{
    TStores stores;
    std::string big(150000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 251);
    WriteAll(stores.Root / "storeA" / "a.dat", big);
    WriteAll(stores.Root / "storeA" / "empty.dat", "");
    Sql(stores.Config, u"COPY FILE \"a.dat\" IN STORE A TO \"b.dat\"");
    EXPECT_EQ(ReadAll(stores.Root / "storeA" / "b.dat"), big);
    EXPECT_EQ(StringToUTF8(stores.Sales.Session.Statuses.back()), "The file a.dat in the store A was copied successfully");
    Sql(stores.Config, u"COPY FILE \"a.dat\" IN STORE A TO \"c.dat\" IN STORE b");
    EXPECT_EQ(ReadAll(stores.Root / "storeB" / "c.dat"), big);
    Sql(stores.Config, u"COPY FILE \"empty.dat\" IN STORE A TO \"e.dat\" IN STORE B");
    EXPECT_TRUE(fs::exists(stores.Root / "storeB" / "e.dat"));
    EXPECT_EQ(fs::file_size(stores.Root / "storeB" / "e.dat"), 0u);
    // An existing target is never overwritten.
    EXPECT_EQ(SqlError(stores.Config, u"COPY FILE \"a.dat\" IN STORE A TO \"c.dat\" IN STORE B"), HLV_ERROR_STORE);
    EXPECT_EQ(ReadAll(stores.Root / "storeB" / "c.dat"), big);
    Sql(stores.Config, u"RENAME FILE \"b.dat\" IN STORE A TO \"d.dat\"");
    EXPECT_FALSE(fs::exists(stores.Root / "storeA" / "b.dat"));
    EXPECT_EQ(ReadAll(stores.Root / "storeA" / "d.dat"), big);
    EXPECT_EQ(SqlError(stores.Config, u"RENAME FILE \"d.dat\" IN STORE A TO \"a.dat\""), HLV_ERROR_STORE);
    Sql(stores.Config, u"DELETE FILE \"d.dat\" FROM STORE A");
    EXPECT_FALSE(fs::exists(stores.Root / "storeA" / "d.dat"));
    // A missing file is no error; a missing store is.
    Sql(stores.Config, u"DELETE FILE \"d.dat\" FROM STORE A");
    EXPECT_EQ(SqlError(stores.Config, u"DELETE FILE \"a.dat\" FROM STORE Nowhere"), HLV_ERROR_DOES_NOT_EXIST);
}

TEST(HLVStores, HostileNamesAreRefusedAndNothingOutsideTheStoreIsTouched)
{
    TStores stores;
    const fs::path outside = stores.Root / "outside.txt";
    WriteAll(outside, "secret");
    WriteAll(stores.Root / "storeA" / "a.dat", "inside");
    fs::create_symlink(outside, stores.Root / "storeA" / "link.dat");
    fs::create_directories(stores.Root / "storeA" / "sub");
    const std::map<std::string, std::string> rootBefore = FolderFiles(stores.Root);
    const char16_t* const hostile[] = {
        u"\"../outside.txt\"", u"\"..\"", u"\".\"", u"\"/etc/passwd\"", u"\"storeA/../../x\"", u"\"a\\b\"",
        u"\"sub/x\"", u"\"C:\\x\"", u"\"a..b\"",
    };
    for (const char16_t* name : hostile) {
        SCOPED_TRACE(StringToUTF8(name));
        String message;
        EXPECT_EQ(SqlError(stores.Config, String(u"COPY FILE \"a.dat\" IN STORE A TO ") + name, &message),
                  HLV_ERROR_STORE);
        EXPECT_NE(message.find(u"not a plain name"), String::npos) << StringToUTF8(message);
        EXPECT_EQ(SqlError(stores.Config, String(u"COPY FILE ") + name + u" IN STORE A TO \"z.dat\""),
                  HLV_ERROR_STORE);
        EXPECT_EQ(SqlError(stores.Config, String(u"COPY FILE \"a.dat\" IN STORE A TO ") + name + u" IN STORE B"),
                  HLV_ERROR_STORE);
        EXPECT_EQ(SqlError(stores.Config, String(u"RENAME FILE \"a.dat\" IN STORE A TO ") + name), HLV_ERROR_STORE);
        EXPECT_EQ(SqlError(stores.Config, String(u"DELETE FILE ") + name + u" FROM STORE A"), HLV_ERROR_STORE);
        EXPECT_EQ(SqlError(stores.Config, String(u"BACKUP DATABASE Sales AS ") + name + u" TO STORE A"),
                  HLV_ERROR_STORE);
    }
    // A link inside the store is not followed: reading it fails, deleting it removes the link alone, and a folder
    // is no file.
    EXPECT_EQ(SqlError(stores.Config, u"COPY FILE \"link.dat\" IN STORE A TO \"copy.dat\""), HLV_ERROR_STORE);
    EXPECT_EQ(SqlError(stores.Config, u"COPY FILE \"sub\" IN STORE A TO \"copy.dat\""), HLV_ERROR_STORE);
    EXPECT_FALSE(fs::exists(stores.Root / "storeA" / "copy.dat"));
    Sql(stores.Config, u"DELETE FILE \"link.dat\" FROM STORE A");
    EXPECT_FALSE(fs::is_symlink(stores.Root / "storeA" / "link.dat"));
    EXPECT_EQ(FolderFiles(stores.Root), rootBefore);
    EXPECT_EQ(ReadAll(outside), "secret");
    EXPECT_EQ(ReadAll(stores.Root / "storeA" / "a.dat"), "inside");
}

TEST(HLVStores, FileStatementsNeedTheirPrivilegeOnTheStore)
{
    TStores stores;
    WriteAll(stores.Root / "storeA" / "a.dat", "x");
    Sql(stores.Config, u"CREATE USER Ann PASSWORD 'a-secret'");
    Sql(stores.Config, u"GRANT SELECT ON STORE A TO Ann");
    Sql(stores.Config, u"GRANT SELECT, CREATE ON STORE B TO Ann");
    hlvtest::TStatusSession ann(&stores.Engine.Engine);
    ann.Open(u"App", u"Ann", u"");
    ann.Login(u"Ann", u"a-secret");
    THLVDatabaseManager& config = *ann.ConfigDatabaseManager();
    EXPECT_EQ(SqlError(config, u"COPY FILE \"a.dat\" IN STORE A TO \"b.dat\""), HLV_ERROR_PRIVILEGES);
    EXPECT_EQ(SqlError(config, u"RENAME FILE \"a.dat\" IN STORE A TO \"b.dat\""), HLV_ERROR_PRIVILEGES);
    EXPECT_EQ(SqlError(config, u"DELETE FILE \"a.dat\" FROM STORE A"), HLV_ERROR_PRIVILEGES);
    // Create on the destination is enough to copy out of a store the user can see.
    Sql(config, u"COPY FILE \"a.dat\" IN STORE A TO \"b.dat\" IN STORE B");
    EXPECT_EQ(ReadAll(stores.Root / "storeB" / "b.dat"), "x");
    EXPECT_TRUE(fs::exists(stores.Root / "storeA" / "a.dat"));
}

namespace {

// The Sales database with rows in T1 and T2 and the store Backups.
struct TBackups : TStores {
    fs::path SalesFolder = Root / "Sales";
    TBackups()
    {
        Sql(Config, u"CREATE STORE Backups AS LOCAL PATH 'backups'");
        THLVLocalDatabaseManager& sales = Sales.Open();
        std::u16string insert = u"INSERT INTO T1 (Name, Amount) VALUES ";
        for (int i = 0; i < 300; ++i)
            insert += (i > 0 ? u", " : u"") + String(u"('n") + IntToStr(i) + u"', " + IntToStr(i * 3) + u")";
        Sql(sales, insert);
        Sql(sales, u"INSERT INTO T2 (Name, Amount) VALUES ('x', 1), ('y', NULL)");
        sales.Close(false);
    }
    std::string Rows()
    {
        THLVLocalDatabaseManager& sales = Sales.Open();
        std::string rows = Sql(sales, u"SELECT Name, Amount FROM T1 ORDER BY Name") + "/" +
                           Sql(sales, u"SELECT Name, Amount FROM T2 ORDER BY Name");
        sales.Close(false);
        return rows;
    }
    void Change()
    {
        THLVLocalDatabaseManager& sales = Sales.Open();
        Sql(sales, u"UPDATE T1 SET Amount = -1 WHERE Amount < 100");
        Sql(sales, u"DELETE FROM T2 WHERE Name = 'x'");
        Sql(sales, u"INSERT INTO T2 (Name, Amount) VALUES ('z', 9)");
        sales.Close(false);
    }
    // The table files of Sales (not its catalog and lock files).
    std::map<std::string, std::string> TableFiles()
    {
        std::map<std::string, std::string> files = FolderFiles(SalesFolder);
        for (auto it = files.begin(); it != files.end();)
            it = it->first.rfind("T", 0) == 0 ? std::next(it) : files.erase(it);
        return files;
    }
};

} // namespace

TEST(HLVStores, BackupChangeRestoreGivesTheOldRowsByteForByte)
{
    for (int compression : {0, 9}) {
        SCOPED_TRACE(compression);
        TBackups backups;
        const std::string rows = backups.Rows();
        const std::map<std::string, std::string> files = backups.TableFiles();
        ASSERT_FALSE(files.empty());
        Sql(backups.Config, u"BACKUP DATABASE Sales AS \"Nightly\" TO STORE Backups DESCRIPTION 'nightly' "
                            u"COMPRESSION " + IntToStr(compression));
        EXPECT_EQ(StringToUTF8(backups.Sales.Session.Statuses.back()),
                  "The database Sales was backed up successfully");
        EXPECT_TRUE(fs::exists(backups.Root / "backups" / "Nightly.HLVBkp"));
        EXPECT_FALSE(fs::exists(backups.Root / "backups" / "Nightly.Tmp"));
        EXPECT_EQ(hlvtest::OpenStores(backups.Sales.Session), 0);
        backups.Change();
        ASSERT_NE(backups.Rows(), rows);
        Sql(backups.Config, u"RESTORE DATABASE Sales FROM \"Nightly\" IN STORE Backups");
        EXPECT_EQ(backups.Rows(), rows);
        EXPECT_EQ(backups.TableFiles(), files);
        EXPECT_EQ(hlvtest::OpenStores(backups.Sales.Session), 0);

        // The listing tells the backup from a plain file and reads its header.
        auto* store = static_cast<THLVLocalStoreManager*>(backups.Sales.Session.OpenStore(u"Backups", ltShared, true));
        WriteAll(backups.Root / "backups" / "fake.HLVBkp", std::string(64, 'x'));
        store->RefreshFiles(u"*.*");
        ASSERT_EQ(store->FilesList().NumStoreFiles(), 2);
        // Sorted by name, bytewise.
        THLVStoreFile& backup = store->FilesList().StoreFiles(0);
        THLVStoreFile& fake = store->FilesList().StoreFiles(1);
        EXPECT_EQ(StringToUTF8(fake.Name), "fake.HLVBkp");
        EXPECT_EQ(fake.FileType, 0);
        EXPECT_EQ(fake.Size, 64);
        EXPECT_EQ(backup.FileType, 1);
        EXPECT_EQ(StringToUTF8(backup.Description), "nightly");
        EXPECT_EQ(StringToUTF8(backup.DatabaseName), "Sales");
        EXPECT_EQ(backup.CompressionLevel, compression);
        EXPECT_EQ(StringToUTF8(backup.CreatedBy), "Administrator");
        ASSERT_EQ(backup.NumTables(), 2);
        EXPECT_EQ(backup.Tables()[0].rfind(u"T", 0), 0u);
        EXPECT_NE(backup.Tables()[0].find(u'\t'), String::npos);
        THLVStoreManager* close = store;
        backups.Sales.Session.CloseStore(close);
        EXPECT_EQ(hlvtest::OpenStores(backups.Sales.Session), 0);
        // The configuration's Backups table lists the backups of the session's backups store.
        Sql(backups.Config, u"SET BACKUPS STORE TO Backups");
        EXPECT_EQ(Sql(backups.Config, u"SELECT Name, Description, DatabaseName, CompressionLevel, NumTables FROM Backups"),
                  "Nightly.HLVBkp|nightly|Sales|" + std::to_string(compression) + "|2;");
        EXPECT_EQ(Sql(backups.Config, u"SELECT COUNT(*) FROM Updates"), "0;");
    }
}

TEST(HLVStores, AFailedRestoreLeavesTheDatabaseAsItWas)
{
    TBackups backups;
    Sql(backups.Config, u"BACKUP DATABASE Sales AS \"Nightly\" TO STORE Backups COMPRESSION 6");
    backups.Change();
    const std::string changed = backups.Rows();
    const std::map<std::string, std::string> files = backups.TableFiles();
    const fs::path file = backups.Root / "backups" / "Nightly.HLVBkp";
    const std::string good = ReadAll(file);

    // The last table's section cut short: the first table was read already, yet nothing is swapped in.
    WriteAll(file, good.substr(0, good.size() - 10));
    EXPECT_EQ(SqlError(backups.Config, u"RESTORE DATABASE Sales FROM \"Nightly\" IN STORE Backups"),
              HLV_ERROR_RESTORE);
    EXPECT_EQ(backups.Rows(), changed);
    EXPECT_EQ(backups.TableFiles(), files);
    EXPECT_EQ(StringToUTF8(backups.Sales.Session.Statuses.back()), "The restore of the database Sales did not complete");

    // A foreign signature is refused before anything else is read.
    std::string foreign = good;
    foreign[4] = static_cast<char>(foreign[4] ^ 0x55);
    WriteAll(file, foreign);
    String message;
    EXPECT_EQ(SqlError(backups.Config, u"RESTORE DATABASE Sales FROM \"Nightly\" IN STORE Backups", &message),
              HLV_ERROR_RESTORE);
    EXPECT_NE(message.find(u"Invalid backup header signature"), String::npos) << StringToUTF8(message);

    // A header whose size or table count is out of range is no header.
    std::string huge = good;
    huge[0] = huge[1] = huge[2] = static_cast<char>(0xFF);
    huge[3] = 0x7F;
    WriteAll(file, huge);
    EXPECT_EQ(SqlError(backups.Config, u"RESTORE DATABASE Sales FROM \"Nightly\" IN STORE Backups"),
              HLV_ERROR_RESTORE);
    EXPECT_EQ(backups.Rows(), changed);

    // The good file still restores.
    WriteAll(file, good);
    Sql(backups.Config, u"RESTORE DATABASE Sales FROM \"Nightly\" IN STORE Backups TABLES T2");
    EXPECT_NE(backups.Rows(), changed);
}

TEST(HLVStores, HeaderTableCountsAndLengthsAreChecked)
{
    for (const auto& [tables, valid] : std::vector<std::pair<int32_t, bool>>{{0, true}, {4096, true}, {4097, false}}) {
        THLVStoreFileHeader written(false);
        written.Description = u"d";
        written.Tables.resize(static_cast<size_t>(tables));
        THLVMemoryStream stream(1);
        written.Save(stream);
        stream.SetPosition(0);
        THLVStoreFileHeader read(false);
        EXPECT_EQ(read.Load(stream), valid) << tables;
    }
    // Every cut of a valid header is refused, never read past its end.
    THLVStoreFileHeader written(false);
    written.Description = u"nightly";
    written.IncludesCatalog = true;
    written.Catalog = "12345678catalog";
    written.Tables.push_back({u"T1", 7, 100, 2000});
    THLVMemoryStream full(1);
    written.Save(full);
    for (int64_t size = 0; size < full.Size(); ++size) {
        THLVMemoryStream cut(1);
        cut.Write(full.Memory(), size);
        cut.SetPosition(0);
        THLVStoreFileHeader read(false);
        EXPECT_FALSE(read.Load(cut)) << size;
    }
    full.SetPosition(0);
    THLVStoreFileHeader read(false);
    ASSERT_TRUE(read.Load(full));
    EXPECT_EQ(read.CatalogVersionValue(), 0x3837363534333231);
    EXPECT_EQ(read.Tables.at(0).Size, 2000);
}

TEST(HLVStores, RestoreIncludeCatalogBringsBackTheDefinitionsOrNothing)
{
    TBackups backups;
    const std::string rows = backups.Rows();
    Sql(backups.Config, u"PUBLISH DATABASE Sales");
    const auto publishID = [&] {
        THLVLocalDatabaseManager& sales = backups.Sales.Open();
        std::string id = Sql(sales, u"SELECT PublishID FROM Information.Tables WHERE Name = 'T1'");
        sales.Close(false);
        return id;
    };
    const std::string published = publishID();
    ASSERT_GT(published.size(), 2u);
    Sql(backups.Config, u"BACKUP DATABASE Sales AS \"Full\" TO STORE Backups INCLUDE CATALOG");
    Sql(backups.Config, u"BACKUP DATABASE Sales AS \"Plain\" TO STORE Backups");
    // The definitions change: T2 goes, T3 comes.
    const auto redefine = [&] {
        THLVLocalDatabaseManager& sales = backups.Sales.Open();
        Sql(sales, u"DROP TABLE T2");
        Sql(sales, u"CREATE TABLE T3 (ID INTEGER)");
        sales.Close(false);
    };
    const auto tables = [&] {
        THLVLocalDatabaseManager& sales = backups.Sales.Open();
        std::string names = Sql(sales, u"SELECT Name FROM Information.Tables ORDER BY Name");
        sales.Close(false);
        return names;
    };
    redefine();
    ASSERT_EQ(tables(), "T1;T3;");
    const std::string catalogFile = ReadAll(backups.SalesFolder / "HLVDatabase.HLVCat");
    ASSERT_FALSE(catalogFile.empty());

    // A backup without a catalog cannot restore one.
    String message;
    EXPECT_EQ(SqlError(backups.Config, u"RESTORE DATABASE Sales FROM \"Plain\" IN STORE Backups INCLUDE CATALOG",
                       &message),
              HLV_ERROR_RESTORE);
    EXPECT_NE(message.find(u"does not contain a catalog"), String::npos) << StringToUTF8(message);

    // A failure midway (the last section cut short) leaves the catalog file and the tables as they were.
    const fs::path file = backups.Root / "backups" / "Full.HLVBkp";
    const std::string good = ReadAll(file);
    WriteAll(file, good.substr(0, good.size() - 10));
    EXPECT_EQ(SqlError(backups.Config, u"RESTORE DATABASE Sales FROM \"Full\" IN STORE Backups INCLUDE CATALOG"),
              HLV_ERROR_RESTORE);
    EXPECT_EQ(ReadAll(backups.SalesFolder / "HLVDatabase.HLVCat"), catalogFile);
    EXPECT_FALSE(fs::exists(backups.SalesFolder / "HLVDatabase.HLVCat.Old"));
    EXPECT_EQ(tables(), "T1;T3;");

    // Whole, it gives back the old definitions and rows, with the publish IDs kept.
    WriteAll(file, good);
    Sql(backups.Config, u"RESTORE DATABASE Sales FROM \"Full\" IN STORE Backups INCLUDE CATALOG");
    EXPECT_EQ(tables(), "T1;T2;");
    EXPECT_EQ(backups.Rows(), rows);
    EXPECT_EQ(publishID(), published);
    EXPECT_FALSE(fs::exists(backups.SalesFolder / "HLVDatabase.HLVCat.Old"));

    // RESET PUBLISHED TABLES gives the restored tables new publication identities.
    redefine();
    Sql(backups.Config,
        u"RESTORE DATABASE Sales FROM \"Full\" IN STORE Backups INCLUDE CATALOG RESET PUBLISHED TABLES");
    EXPECT_EQ(tables(), "T1;T2;");
    EXPECT_EQ(backups.Rows(), rows);
    const std::string reset = publishID();
    EXPECT_GT(reset.size(), 2u);
    EXPECT_NE(reset, published);

    // INCLUDE CATALOG ONLY restores the definitions and no table.
    redefine();
    Sql(backups.Config, u"RESTORE DATABASE Sales FROM \"Full\" IN STORE Backups INCLUDE CATALOG ONLY");
    EXPECT_EQ(tables(), "T1;T2;");
}

// An in-memory store keeps its files in the engine's memory files: nothing reaches the disk, every session of the
// engine sees the same files, backups, copies to and from a disk store, renames and listings work on them, names
// stay plain, and DROP STORE takes the files with it.
TEST(HLVStores, AnInMemoryStoreHoldsFilesWithoutTouchingTheDisk)
{
    TBackups backups;
    THLVLocalSessionManager& session = backups.Sales.Session;
    THLVStore* definition = session.BeginAlterStore(u"Backups");
    definition->SetInMemory(true);
    session.EndAlterStore(definition);
    Sql(backups.Config, u"CREATE STORE Disk AS LOCAL PATH 'disk'");
    const std::string rows = backups.Rows();
    Sql(backups.Config, u"BACKUP DATABASE Sales AS \"Nightly\" TO STORE Backups COMPRESSION 9");
    EXPECT_FALSE(fs::exists(backups.Root / "backups"));
    backups.Change();
    Sql(backups.Config, u"RESTORE DATABASE Sales FROM \"Nightly\" IN STORE Backups");
    EXPECT_EQ(backups.Rows(), rows);

    // Out to disk, back in, copied and renamed inside: the bytes stay the same.
    Sql(backups.Config, u"COPY FILE \"Nightly.HLVBkp\" IN STORE Backups TO \"n.bak\" IN STORE Disk");
    const std::string bytes = ReadAll(backups.Root / "disk" / "n.bak");
    ASSERT_GT(bytes.size(), 100u);
    Sql(backups.Config, u"COPY FILE \"n.bak\" IN STORE Disk TO \"back.HLVBkp\" IN STORE Backups");
    Sql(backups.Config, u"COPY FILE \"back.HLVBkp\" IN STORE Backups TO \"again.HLVBkp\"");
    Sql(backups.Config, u"RENAME FILE \"again.HLVBkp\" IN STORE Backups TO \"third.HLVBkp\"");
    EXPECT_EQ(SqlError(backups.Config, u"RENAME FILE \"third.HLVBkp\" IN STORE Backups TO \"back.HLVBkp\""),
              HLV_ERROR_STORE);
    EXPECT_EQ(SqlError(backups.Config, u"COPY FILE \"n.bak\" IN STORE Disk TO \"back.HLVBkp\" IN STORE Backups"),
              HLV_ERROR_STORE);
    Sql(backups.Config, u"COPY FILE \"third.HLVBkp\" IN STORE Backups TO \"t.bak\" IN STORE Disk");
    EXPECT_EQ(ReadAll(backups.Root / "disk" / "t.bak"), bytes);
    for (const char16_t* name : {u"\"../x\"", u"\"a/b\"", u"\"..\""})
        EXPECT_EQ(SqlError(backups.Config, String(u"COPY FILE \"n.bak\" IN STORE Disk TO ") + name +
                                               u" IN STORE Backups"),
                  HLV_ERROR_STORE)
            << StringToUTF8(name);
    Sql(backups.Config, u"DELETE FILE \"back.HLVBkp\" FROM STORE Backups");
    EXPECT_FALSE(fs::exists(backups.Root / "backups"));

    // Another session of the engine lists the same files, the backups with their headers.
    hlvtest::TStatusSession other(&backups.Engine.Engine);
    other.Open(u"App", u"Other", u"");
    other.Login(u"Administrator", HLVDefaultAdministratorPassword);
    auto* store = static_cast<THLVLocalStoreManager*>(other.OpenStore(u"Backups", ltShared, true));
    store->RefreshFiles(u"*");
    ASSERT_EQ(store->FilesList().NumStoreFiles(), 2);
    EXPECT_EQ(StringToUTF8(store->FilesList().StoreFiles(0).Name), "Nightly.HLVBkp");
    EXPECT_EQ(store->FilesList().StoreFiles(0).FileType, 1);
    EXPECT_EQ(store->FilesList().StoreFiles(0).NumTables(), 2);
    EXPECT_EQ(StringToUTF8(store->FilesList().StoreFiles(1).Name), "third.HLVBkp");
    EXPECT_EQ(store->FilesList().StoreFiles(1).Size, static_cast<int64_t>(bytes.size()));
    THLVStoreManager* close = store;
    other.CloseStore(close);

    // Dropped, the store's files go; a new store of the same name starts empty.
    Sql(backups.Config, u"DROP STORE Backups");
    Sql(backups.Config, u"CREATE STORE Backups AS LOCAL PATH 'backups'");
    definition = session.BeginAlterStore(u"Backups");
    definition->SetInMemory(true);
    session.EndAlterStore(definition);
    store = static_cast<THLVLocalStoreManager*>(session.OpenStore(u"Backups", ltShared, true));
    store->RefreshFiles(u"*");
    EXPECT_EQ(store->FilesList().NumStoreFiles(), 0);
    close = store;
    session.CloseStore(close);
}

namespace {

// A stand-in for a remote store manager: the file operations of the abstract store on a map in memory, as the
// remote store manager of a session that reaches engine servers will serve them over the wire.
class TFakeRemoteStoreManager : public THLVLocalStoreManager {
public:
    TFakeRemoteStoreManager(THLVStore* AStore, THLVLocalSessionManager* ASession,
                            std::map<std::string, std::string>& AFiles)
        : THLVLocalStoreManager(AStore, ASession), FFiles(AFiles)
    {
    }
    void CheckStorePath() override {}
    void CancelPendingFile() override { FName.clear(); }
    int64_t BeginReadFile(const String& AFileToRead) override
    {
        FName = StringToUTF8(AFileToRead);
        FPosition = 0;
        if (FFiles.count(FName) == 0)
            RaiseStoreError(u"no such file");
        return static_cast<int64_t>(FFiles[FName].size());
    }
    int32_t ReadFile(THLVMemoryStream& ADestStream, int32_t ABytesToRead) override
    {
        const std::string& bytes = FFiles[FName];
        const auto count = static_cast<int32_t>(std::min<size_t>(ABytesToRead, bytes.size() - FPosition));
        ADestStream.Write(bytes.data() + FPosition, count);
        FPosition += static_cast<size_t>(count);
        return count;
    }
    void EndReadFile() override { FName.clear(); }
    void CancelReadFile() override { FName.clear(); }
    void BeginWriteFile(const String& AFileToWrite) override
    {
        FName = StringToUTF8(AFileToWrite);
        if (FFiles.count(FName) != 0)
            RaiseStoreError(u"file exists");
        FFiles[FName].clear();
    }
    int32_t WriteFile(THLVMemoryStream& ASourceStream, int32_t ABytesToWrite) override
    {
        FFiles[FName].append(reinterpret_cast<const char*>(ASourceStream.Memory()) + ASourceStream.Position(),
                             static_cast<size_t>(ABytesToWrite));
        return ABytesToWrite;
    }
    void EndWriteFile() override { FName.clear(); }
    void CancelWriteFile() override
    {
        FFiles.erase(FName);
        FName.clear();
    }

private:
    std::map<std::string, std::string>& FFiles;
    std::string FName;
    size_t FPosition = 0;
};

// A session for local and remote stores: remote stores get the stand-in manager.
class TMixedSession : public hlvtest::TStatusSession {
public:
    using hlvtest::TStatusSession::TStatusSession;
    std::map<std::string, std::string> RemoteFiles;
    std::unique_ptr<THLVLocalStoreManager> CreateStoreManager(THLVStore* AStore) override
    {
        if (AStore->StoreType() == 2)
            return std::make_unique<TFakeRemoteStoreManager>(AStore, this, RemoteFiles);
        return hlvtest::TStatusSession::CreateStoreManager(AStore);
    }
};

} // namespace

// A remote store: a local session refuses it for local operations (backup, restore, updates, import, export) with
// "A remote store cannot be the target of a local operation" and, having no way to its server, for the file
// statements too; a session that serves remote stores through its own store manager copies files between a local
// and a remote store with COPY FILE through the same interface.
TEST(HLVStores, RemoteStoresGoThroughTheSessionsStoreManager)
{
    TStores stores;
    Sql(stores.Config, u"CREATE STORE R AS REMOTE ADDRESS '127.0.0.1' PORT 12010 USER U PASSWORD 'p' STORE Files");
    WriteAll(stores.Root / "storeA" / "a.dat", std::string(70000, 'r'));
    String message;
    EXPECT_EQ(SqlError(stores.Config, u"BACKUP DATABASE Sales AS \"b\" TO STORE R", &message), HLV_ERROR_STORE);
    EXPECT_NE(message.find(u"A remote store cannot be the target of a local operation"), String::npos)
        << StringToUTF8(message);
    EXPECT_EQ(SqlError(stores.Config, u"COPY FILE \"a.dat\" IN STORE A TO \"a.dat\" IN STORE R", &message),
              HLV_ERROR_STORE);
    EXPECT_NE(message.find(u"Remote stores need a remote session"), String::npos) << StringToUTF8(message);
    EXPECT_EQ(hlvtest::OpenStores(stores.Sales.Session), 0);

    TMixedSession mixed(&stores.Engine.Engine);
    mixed.Open(u"App", u"Mixed", u"");
    mixed.Login(u"Administrator", HLVDefaultAdministratorPassword);
    THLVDatabaseManager& config = *mixed.ConfigDatabaseManager();
    Sql(config, u"COPY FILE \"a.dat\" IN STORE A TO \"remote.dat\" IN STORE R");
    EXPECT_EQ(mixed.RemoteFiles["remote.dat"], std::string(70000, 'r'));
    Sql(config, u"COPY FILE \"remote.dat\" IN STORE R TO \"back.dat\" IN STORE B");
    EXPECT_EQ(ReadAll(stores.Root / "storeB" / "back.dat"), std::string(70000, 'r'));
    // Local operations still refuse the remote store before anything is read or written.
    EXPECT_EQ(SqlError(config, u"BACKUP DATABASE Sales AS \"b\" TO STORE R"), HLV_ERROR_STORE);
    EXPECT_EQ(mixed.RemoteFiles.size(), 1u);
}
