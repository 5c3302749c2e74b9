// Stores over the engine server: a remote cursor's import and export (the server reads and writes a file of one of
// its stores), and a local session whose store lives on the server (its file operations and listings go through a
// remote session of its own). hlvsrvr runs as a child process on an ephemeral loopback port.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/components/hlvmixed.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/remote/hlvremote.h"
#include "tests/hlv/hlverrortest.h"
#include "tests/hlv/hlvremotetest.h"
#include "tests/hlv/hlvsessiontest.h"
#include "tests/hlv/hlvsqltest.h"
#include "tests/hlv/hlvstoragetest.h"

using namespace hlv;
using hlvtest::ErrorCodeOf;
namespace fs = std::filesystem;

namespace {

std::string Sql(THLVDatabaseManager& ADatabase, const std::string& AText)
{
    return hlvtest::RunSql(ADatabase, UTF8ToString(AText));
}

void WriteAll(const fs::path& AFile, const std::string& AText) { std::ofstream(AFile, std::ios::binary) << AText; }

std::string ReadAll(const fs::path& AFile) { return hlvtest::ReadWholeFile(AFile); }

// The text transfer options of the tests, in the order of the cursor's import and export arguments.
struct TTransfer {
    int32_t Format = 0;
    // ANSI text, so that the tests can read the files; -1 takes the cursor's (UTF-16 here).
    int32_t Encoding = 0;
    bool Headers = true;
    int32_t MaxRows = -1;
    TStringArray Columns;

    void Export(THLVCursor& ACursor, const String& AFile, const String& AStore = u"Files") const
    {
        ACursor.Export(AFile, AStore, Columns, Format, Encoding, u',', u'"', u"yyyy-mm-dd", u"hh:mm:ss.zzz", u"AM",
                       u"PM", u'.', u"TRUE", u"FALSE", Headers, MaxRows);
    }
    void Import(THLVCursor& ACursor, const String& AFile, const String& AStore = u"Files") const
    {
        ACursor.Import(AFile, AStore, Columns, Format, Encoding, u',', u'"', u"yyyy-mm-dd", u"hh:mm:ss.zzz", u"AM",
                       u"PM", u'.', u"TRUE", u"FALSE", Headers, MaxRows);
    }
};

class HLVRemoteStores : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access("./hlvsrvr", X_OK) != 0)
            GTEST_FAIL() << "hlvsrvr is not built beside the test program";
        Server = std::make_unique<hlvremotetest::TServer>(
            std::string("stores_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_GT(Server->Port(), 0);
        FilesPath = fs::path(Server->DataPath()) / "files";
        fs::create_directories(FilesPath);
    }
    void TearDown() override
    {
        Sessions.clear();
        Server.reset();
    }

    // A logged-in remote session to the server, with the database "Data" and the store "Files" made on first use.
    THLVRemoteSessionManager& LoggedIn()
    {
        auto session = std::make_unique<THLVRemoteSessionManager>(&Engine, false);
        session->SetAddress(u"127.0.0.1");
        session->SetPort(Server->Port());
        session->SetPing(false);
        session->SetTimeout(20);
        session->Settings().SetCommsEncryptionPassword(UTF8ToString(hlvremotetest::CommsPassword));
        session->Open(u"remote-test", u"client", u"");
        session->Login(u"Administrator", UTF8ToString(hlvremotetest::AdminPassword));
        Sessions.push_back(std::move(session));
        if (!Created) {
            Created = true;
            THLVDatabaseManager* config = Sessions.back()->OpenDatabase(u"Configuration", ltShared);
            Sql(*config, "CREATE DATABASE \"Data\" PATH '" + Server->DataPath() + "'");
            Sql(*config, "CREATE STORE Files AS LOCAL PATH '" + FilesPath.string() + "'");
            Sessions.back()->CloseDatabase(config);
        }
        return *Sessions.back();
    }
    THLVEngineManager Engine;
    std::unique_ptr<hlvremotetest::TServer> Server;
    std::vector<std::unique_ptr<THLVRemoteSessionManager>> Sessions;
    fs::path FilesPath;
    bool Created = false;
};

const char* const TableColumns =
    " (ID INTEGER NOT NULL, Name VARCHAR(40), Amount NUMERIC(10,2), Day DATE, Done BOOLEAN, Notes CLOB, "
    "PRIMARY KEY (ID))";

void MakeRows(THLVDatabaseManager& ADatabase)
{
    Sql(ADatabase, std::string("CREATE TABLE T") + TableColumns);
    Sql(ADatabase, "INSERT INTO T VALUES (1, 'plain', 12.50, DATE '2026-01-31', TRUE, 'first')");
    Sql(ADatabase, "INSERT INTO T VALUES (2, 'with, comma', -3.25, DATE '1999-12-31', FALSE, NULL)");
    Sql(ADatabase, "INSERT INTO T VALUES (3, 'say \"hi\"', NULL, NULL, NULL, 'line one')");
    std::string longNote;
    for (int32_t i = 0; i < 300; ++i)
        longNote += "note " + std::to_string(i) + " ";
    Sql(ADatabase, "INSERT INTO T VALUES (4, NULL, 0, DATE '2026-12-15', TRUE, '" + longNote + "')");
    Sql(ADatabase, "INSERT INTO T VALUES (5, 'last', 99999.99, DATE '2000-02-29', FALSE, 'x')");
}

} // namespace

// Export through a remote cursor writes the file in the server's store; importing it into an empty table through
// another remote cursor gives the same rows, in delimited text and in XML. The reply of each carries the cursor's
// state: the importing cursor shows the new rows at once.
TEST_F(HLVRemoteStores, ExportThenImportGivesTheSameRows)
{
    THLVRemoteSessionManager& session = LoggedIn();
    THLVDatabaseManager* data = session.OpenDatabase(u"Data", ltShared);
    MakeRows(*data);
    const std::string rows = Sql(*data, "SELECT * FROM T ORDER BY ID");
    ASSERT_NE(rows.find("say \"hi\""), std::string::npos) << rows;
    for (int32_t format : {0, 1}) {
        SCOPED_TRACE(format);
        const std::string table = "U" + std::to_string(format);
        const String file = format == 0 ? u"t.csv" : u"t.xml";
        Sql(*data, "CREATE TABLE " + table + TableColumns);
        TTransfer transfer;
        transfer.Format = format;
        if (format == 1)
            transfer.Encoding = -1;
        {
            std::unique_ptr<THLVCursor> source(data->OpenTable(u"", u"T", true, false));
            source->First();
            transfer.Export(*source, file);
            // The cursor still answers after the exchange.
            EXPECT_EQ(source->GetRowCount(), 5);
        }
        const std::string text = ReadAll(FilesPath / StringToUTF8(file));
        if (format == 0) {
            EXPECT_EQ(text.substr(0, text.find('\r')), "\"ID\",\"Name\",\"Amount\",\"Day\",\"Done\",\"Notes\"");
            EXPECT_NE(text.find("with, comma"), std::string::npos);
        } else {
            EXPECT_NE(text.find('<'), std::string::npos) << text.substr(0, 80);
        }
        std::unique_ptr<THLVCursor> target(data->OpenTable(u"", UTF8ToString(table), false, false));
        EXPECT_EQ(target->GetRowCount(), 0);
        transfer.Import(*target, file);
        EXPECT_EQ(target->GetRowCount(), 5);
        target->First();
        EXPECT_FALSE(target->EoF());
        target.reset();
        EXPECT_EQ(Sql(*data, "SELECT * FROM " + table + " ORDER BY ID"), rows);
    }
    // Column list and row limit travel too.
    TTransfer some;
    some.Columns = {u"ID", u"Name"};
    some.MaxRows = 2;
    {
        std::unique_ptr<THLVCursor> source(data->OpenTable(u"", u"T", true, false));
        some.Export(*source, u"some.csv");
    }
    EXPECT_EQ(ReadAll(FilesPath / "some.csv"), "\"ID\",\"Name\"\r\n1,\"plain\"\r\n2,\"with, comma\"\r\n");
    session.CloseDatabase(data);
}

// A refused import or export gives the server's error and changes nothing: a value that does not convert (the
// rows before it are not kept), a file name that leaves the store, an existing export file, a read-only cursor, a
// store that does not exist. The cursor works on after each.
TEST_F(HLVRemoteStores, ARefusedTransferGivesTheServersErrorAndChangesNothing)
{
    THLVRemoteSessionManager& session = LoggedIn();
    THLVDatabaseManager* data = session.OpenDatabase(u"Data", ltShared);
    MakeRows(*data);
    WriteAll(FilesPath / "bad.csv", "ID,Name\r\n10,ten\r\n11,eleven\r\nx,twelve\r\n");
    WriteAll(FilesPath / "taken.csv", "keep me");
    const std::string rows = Sql(*data, "SELECT ID FROM T ORDER BY ID");
    std::unique_ptr<THLVCursor> cursor(data->OpenTable(u"", u"T", false, false));
    TTransfer transfer;
    String message;
    EXPECT_EQ(ErrorCodeOf([&] { transfer.Import(*cursor, u"bad.csv"); }, &message), HLV_ERROR_IMPORT);
    EXPECT_NE(message.find(u"bad.csv"), String::npos) << StringToUTF8(message);
    EXPECT_NE(message.find(u"line 4"), String::npos) << StringToUTF8(message);
    EXPECT_EQ(Sql(*data, "SELECT ID FROM T ORDER BY ID"), rows);

    struct TCase {
        const char* Name;
        bool Import;
        const char16_t* File;
        const char16_t* Store;
        int32_t Code;
    };
    const TCase cases[] = {
        {"import from outside the store", true, u"../cfg/HLVConfig.HLVCfg", u"Files", 1103},
        {"export to outside the store", false, u"../escaped.csv", u"Files", 1103},
        {"export onto an existing file", false, u"taken.csv", u"Files", HLV_ERROR_STORE},
        {"import from a missing file", true, u"missing.csv", u"Files", 0},
        {"export to a missing store", false, u"new.csv", u"Nowhere", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const int32_t code = ErrorCodeOf([&] {
            if (c.Import)
                transfer.Import(*cursor, c.File, c.Store);
            else
                transfer.Export(*cursor, c.File, c.Store);
        });
        if (c.Code != 0)
            EXPECT_EQ(code, c.Code);
        else
            EXPECT_NE(code, 0);
    }
    EXPECT_FALSE(fs::exists(fs::path(Server->DataPath()) / "escaped.csv"));
    EXPECT_FALSE(fs::exists(FilesPath / "new.csv"));
    EXPECT_EQ(ReadAll(FilesPath / "taken.csv"), "keep me");

    // A read-only cursor imports nothing.
    transfer.Export(*cursor, u"good.csv");
    std::unique_ptr<THLVCursor> readOnly(data->OpenTable(u"", u"T", true, false));
    EXPECT_NE(ErrorCodeOf([&] { transfer.Import(*readOnly, u"good.csv"); }), 0);
    EXPECT_EQ(Sql(*data, "SELECT ID FROM T ORDER BY ID"), rows);
    // The cursor still moves after the refusals.
    cursor->First();
    EXPECT_FALSE(cursor->EoF());
    EXPECT_EQ(cursor->GetRowCount(), 5);
    cursor.reset();
    readOnly.reset();
    session.CloseDatabase(data);
}

// A local (mixed) session whose store R lives on the server: files copied in and out by COPY FILE, copied, renamed
// and deleted inside R by the server, listed through the store's manager; the remote connection is there while the
// store is open and gone when it closes, and a login the server refuses leaves the store closed with no connection.
TEST_F(HLVRemoteStores, AMixedSessionReadsAndWritesARemoteStore)
{
    LoggedIn();

    hlvtest::TTempDir dir;
    THLVLocalSessionManager::ResetLoginFailures();
    THLVEngineManager engine;
    engine.Settings().SetConfigPath(UTF8ToString(dir.Path()));
    fs::create_directories(dir.Path() + "/work");
    engine.Settings().SetTempTablesPath(UTF8ToString(dir.Path() + "/work"));
    engine.Settings().SetCommsEncryptionPassword(UTF8ToString(hlvremotetest::CommsPassword));
    engine.Open();
    {
        THLVMixedSessionManager mixed(&engine, false);
        mixed.Open(u"App", u"Mixed", u"a mixed session");
        mixed.Login(u"Administrator", HLVDefaultAdministratorPassword);
        THLVDatabaseManager& config = *mixed.ConfigDatabaseManager();
        Sql(config, "CREATE STORE A AS LOCAL PATH 'storeA'");
        fs::create_directories(fs::path(dir.Path()) / "storeA");
        // Neither signature nor comms password: the local session's are used.
        const auto defineRemote = [&](const char* AName, const std::string& APassword) {
            Sql(config, std::string("CREATE STORE ") + AName + " AS REMOTE ADDRESS '127.0.0.1' PORT " +
                            std::to_string(Server->Port()) + " USER Administrator PASSWORD '" + APassword +
                            "' STORE Files SIGNATURE '' ENCRYPTION PASSWORD '' TIMEOUT 20");
            return static_cast<THLVStore*>(mixed.Config()->Stores().FindByName(UTF8ToString(AName), false));
        };
        defineRemote("R", hlvremotetest::AdminPassword);

        std::string bytes(150000, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7 % 251);
        WriteAll(fs::path(dir.Path()) / "storeA" / "a.dat", bytes);
        Sql(config, "COPY FILE \"a.dat\" IN STORE A TO \"remote.dat\" IN STORE R");
        EXPECT_EQ(ReadAll(FilesPath / "remote.dat"), bytes);
        Sql(config, "COPY FILE \"remote.dat\" IN STORE R TO \"back.dat\" IN STORE A");
        EXPECT_EQ(ReadAll(fs::path(dir.Path()) / "storeA" / "back.dat"), bytes);
        // Every statement closed its store (and with it its connection).
        EXPECT_EQ(hlvtest::OpenStores(mixed), 0);

        // Inside one opening (each opening connects and logs in): copy, rename and delete by the server, what the
        // server refuses (an existing target), listings; opened twice and closed once, the connection stays.
        THLVStoreManager* store = mixed.OpenStore(u"R", ltShared, false);
        auto& remote = dynamic_cast<THLVMixedStoreManager&>(*store);
        EXPECT_TRUE(remote.RemoteSession().Connected());
        EXPECT_EQ(remote.RemoteSession().ProcessName(),
                  THLVEnvironment::ComputerName() + u":" + IntToStr(THLVEnvironment::ProcessID()));
        store->CopyFile(u"remote.dat", u"copy.dat");
        store->RenameFile(u"copy.dat", u"moved.dat");
        store->DeleteFile(u"remote.dat");
        EXPECT_FALSE(fs::exists(FilesPath / "remote.dat"));
        EXPECT_EQ(ReadAll(FilesPath / "moved.dat"), bytes);
        EXPECT_EQ(ErrorCodeOf([&] { store->BeginWriteFile(u"moved.dat"); }), HLV_ERROR_STORE);
        EXPECT_EQ(ReadAll(FilesPath / "moved.dat"), bytes);
        WriteAll(FilesPath / "other.txt", "text");
        store->RefreshFiles(u"*.dat");
        ASSERT_EQ(store->FilesList().NumStoreFiles(), 1);
        EXPECT_EQ(store->FilesList().StoreFiles(0).Name, u"moved.dat");
        EXPECT_EQ(store->FilesList().StoreFiles(0).Size, 150000);
        store->RefreshFiles(u"*");
        EXPECT_EQ(store->FilesList().NumStoreFiles(), 2);
        // A write still open when the store closes is cancelled on the server: no partial file stays.
        store->BeginWriteFile(u"partial.dat");
        THLVMemoryStream some(1);
        some.Write(bytes.data(), 1000);
        some.SetPosition(0);
        EXPECT_EQ(store->WriteFile(some, 1000), 1000);
        store->Open(ltShared);
        store->Close(false);
        EXPECT_TRUE(store->Opened());
        EXPECT_TRUE(remote.RemoteSession().Connected());
        store->Close(false);
        EXPECT_FALSE(store->Opened());
        EXPECT_FALSE(remote.RemoteSession().Connected());
        EXPECT_FALSE(fs::exists(FilesPath / "partial.dat"));
        mixed.CloseStore(store);
        EXPECT_EQ(hlvtest::OpenStores(mixed), 0);
        // The session's "Files" table over a remote files store lists the server's files.
        Sql(config, "SET FILES STORE TO R");
        EXPECT_EQ(Sql(config, "SELECT Name, Size FROM Files ORDER BY Name"), "moved.dat|150000;other.txt|4;");

        // A login the server refuses: the server's error, the store closed, no connection left; once the password is
        // right the next open connects.
        THLVStore* wrong = defineRemote("W", "not the password");
        THLVMixedStoreManager direct(wrong, &mixed);
        EXPECT_EQ(ErrorCodeOf([&] { direct.Open(ltShared); }), 501);
        EXPECT_FALSE(direct.Opened());
        EXPECT_FALSE(direct.RemoteSession().Connected());
        wrong->SetPassword(UTF8ToString(hlvremotetest::AdminPassword));
        direct.Open(ltShared);
        direct.RefreshFiles(u"*.txt");
        EXPECT_EQ(direct.FilesList().NumStoreFiles(), 1);
        direct.Close(false);
        EXPECT_FALSE(direct.RemoteSession().Connected());
    }
}

