// Tests of the ISAM engine's session and database managers: settings and their defaults, table passwords, opening and
// closing databases by name and directory, the handle table's limit, remote sessions through the client/server
// layer's requests, and the database's table operations: existence, temporary names, lists, renames and deletes.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/osprax/ospraxdbtesthelpers.h"
#include "tests/osprax/ospraxtablefixture.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// Reads the settings a session has straight after StartSession, then changes those whose stored
// value is worked out from the given one: the percentage, the private directory and the password
// digest.
TEST(OSPRAXSession, DefaultsAndSettings)
{
    TOSPRAXEngineManager manager;
    manager.Initialize("osprax.lck");
    TOSPRAXSessionManager* session = manager.StartSession();
    EXPECT_EQ(session->Progress(), 20);
    EXPECT_EQ(session->ProgressPercent(), 5);
    EXPECT_EQ(session->LockRetries(), 15);
    EXPECT_EQ(session->LockWait(), 100);
    EXPECT_EQ(session->LockProtocol(), 0);
    EXPECT_EQ(session->TimeOut(), 300);
    EXPECT_EQ(session->Port(), 12005);
    EXPECT_EQ(session->PingInterval(), 60);
    EXPECT_EQ(session->EncryptPassword(), "vidoverevev");
    EXPECT_TRUE(session->EncryptPasswordIsDefault());
    EXPECT_EQ(session->PrivateDirectory(), osprax::GetTempDirectoryName());
    // The percentage fits 100 divided by the progress count and rounded down: 20 gives 5, 3 gives
    // 33, 100 gives 1. Zero cannot be a divisor and has to give 100.
    for (const auto& [progress, percent] : std::vector<std::pair<uint16_t, uint16_t>>{{0, 100}, {3, 33}, {100, 1}}) {
        session->SetProgress(progress);
        EXPECT_EQ(session->ProgressPercent(), percent);
    }
    // Blanks around the path are dropped and a closing separator is added, so code that appends a
    // file name gets a valid path.
    session->SetPrivateDirectory("  /tmp/private ");
    EXPECT_EQ(session->PrivateDirectory(), "/tmp/private/");
    // An empty text means the current directory; it does not bring back the temporary directory
    // that was the default.
    session->SetPrivateDirectory("");
    EXPECT_EQ(session->PrivateDirectory(), AddTrailingBackslash(osprax::GetCurrentDirectoryName()));
    session->SetEncryptPassword("another");
    EXPECT_FALSE(session->EncryptPasswordIsDefault());
    // The digest must follow the text: a new password with the digest of the old one would encrypt
    // with the wrong key.
    EXPECT_TRUE(MD5DigestsEqual(session->EncryptDigest(), MD5DigestOfString("another")));
}

TEST(OSPRAXSession, PasswordsAreKeptAndReused)
{
    TOSPRAXEngineManager manager;
    manager.Initialize("osprax.lck");
    TOSPRAXSessionManager* session = manager.StartSession();
    // An empty password is ignored without an error, and the same text added twice counts once.
    session->AddPassword("");
    EXPECT_EQ(session->PasswordCount(), 0);
    session->AddPassword("Secret");
    session->AddPassword("Secret");
    EXPECT_EQ(session->PasswordCount(), 1);
    TOSPRAXPassword* first = session->GetDataPassword("Secret");
    ASSERT_NE(first, nullptr);
    session->AddPassword("secret"); // another text: another password
    EXPECT_EQ(session->PasswordCount(), 2);
    // The digest finds the very object that the text finds, so both lookups must be kept in step
    // by every add and delete.
    EXPECT_EQ(session->FindPasswordByDigest(first->GetEncryptedDigest()), first);
    session->DeletePassword("Secret");
    EXPECT_FALSE(session->CheckForPassword("Secret"));
    // The deleted password is gone from both lookups, yet its object is still read here for its
    // digest. DeletePassword must therefore not free it.
    EXPECT_EQ(session->FindPasswordByDigest(first->GetEncryptedDigest()), nullptr);
    // Adding the same text again brings back the object handed out before, so a pointer held since
    // then stays valid.
    session->AddPassword("Secret");
    EXPECT_EQ(session->GetDataPassword("Secret"), first);
    session->DeleteAllPasswords();
    EXPECT_EQ(session->PasswordCount(), 0);
    session->AddPassword("secret");
    EXPECT_EQ(session->PasswordCount(), 1);
}

// A session holds two password handlers, one for its owner and one for the engine's own code.
// InsideEngine decides both which one SetOnPassword replaces and which one AskForPassword calls.
TEST(OSPRAXSession, EngineCodeGetsItsOwnPasswordHandler)
{
    TOSPRAXEngineManager manager;
    manager.Initialize("osprax.lck");
    TOSPRAXSessionManager* session = manager.StartSession();
    // With no handler set the answer is a plain refusal, not an error.
    EXPECT_FALSE(session->AskForPassword());
    int owner = 0;
    session->SetOnPassword([&] { return ++owner > 0; });
    session->SetInsideEngine(true);
    // Set while inside the engine, this handler must leave the owner's in place; the call after
    // SetInsideEngine(false) reaches the owner's again, and exactly once.
    session->SetOnPassword([] { return false; });
    EXPECT_FALSE(session->AskForPassword());
    session->SetInsideEngine(false);
    EXPECT_TRUE(session->AskForPassword());
    EXPECT_EQ(owner, 1);
}

// Follows the use counts of database managers through opens and closes. An open that matches a
// manager returns it with one more use, and only the close of the last use frees it.
TEST(OSPRAXSession, DatabasesByNameAndDirectory)
{
    TTempDir dir;
    TDBEngine engine;
    TOSPRAXSessionManager* session = engine.Session;
    EXPECT_FALSE(session->HasOpenDirectories());
    TOSPRAXDatabaseManager* a = session->OpenDatabase("A", dir.Path(), false, false, false);
    EXPECT_TRUE(session->HasOpenDirectories());
    // Directory carries the closing separator and ProperDatabaseName does not, whichever way the
    // path was given.
    EXPECT_EQ(a->Directory(), dir.Path() + "/");
    EXPECT_EQ(a->ProperDatabaseName(), dir.Path());
    // Another name and a closing slash still give the same manager: the match is made on the
    // directory, not on the name.
    EXPECT_EQ(session->OpenDatabase("B", dir.Path() + "/", false, false, false), a);
    EXPECT_EQ(a->UseCount(), 2);
    // The third argument asks for tables to be kept open. With these flags the same directory gets
    // a manager of its own, so the two do not share a use count.
    TOSPRAXDatabaseManager* b = session->OpenDatabase("B", dir.Path(), true, false, true);
    EXPECT_NE(b, a);
    EXPECT_TRUE(b->KeepTablesOpen());
    // A name cut to 60 characters.
    std::filesystem::create_directory(dir.File("sub"));
    TOSPRAXDatabaseManager* sub = session->OpenDatabase(std::string(70, 'n'), dir.File("sub"), false, false, false);
    EXPECT_EQ(sub->Name().size(), 60u);
    // A directory that does not exist fails at once.
    EXPECT_EQ(EngineErrorCode([&] { session->OpenDatabase("gone", dir.File("gone"), false, false, false); }),
              OSPRAX_OSENOENT);
    session->CloseDatabase(b, false); // freed: b is not used again
    // This is the first of two uses, so the manager survives and its count may still be read on
    // the next line.
    session->CloseDatabase(a, false);
    EXPECT_EQ(a->UseCount(), 1);
    EXPECT_EQ(session->OpenDatabase("A", dir.Path(), false, false, false), a);
    session->CloseDatabase(a, false);
    session->CloseDatabase(a, false);
    // The directory was first opened under the cut name of 60 characters; the name x finds the
    // same manager, which now needs two closes.
    EXPECT_EQ(session->OpenDatabase("x", dir.File("sub"), false, false, false), sub);
    session->CloseDatabase(sub, false);
    session->CloseDatabase(sub, false);
    // All three managers are closed by now. The open of the missing directory must not have left
    // an entry behind either.
    EXPECT_FALSE(session->HasOpenDirectories());
}

TEST(OSPRAXSession, HandleTableHoldsAtMost512Databases)
{
    TDBEngine engine;
    // Each turn gives another path, m0 to m511, because the same path would return the manager
    // already open and fill no new place.
    for (int i = 0; i < TOSPRAXSessionManager::MaxDatabases; ++i)
        engine.Session->OpenDatabase("Memory", "m" + std::to_string(i), false, false, false);
    try {
        engine.Session->OpenDatabase("Memory", "one more", false, false, false);
        ADD_FAILURE() << "a 513th database opened";
    } catch (const Exception& e) {
        // The text is checked as well as the type, so that another failure of the engine does not
        // pass for the full table.
        EXPECT_NE(std::string(e.what()).find("capacity"), std::string::npos) << e.what();
    }
}

// The requests of a remote session, recorded.
class TFakeRemote : public TOSPRAXRemoteRequests {
public:
    // A reference to the test's own list: the fake is owned by whoever called the factory, and the
    // list must outlive it.
    std::vector<std::string>& Log;
    explicit TFakeRemote(std::vector<std::string>& ALog) : Log(ALog) {}
    bool Connected() const override { return true; }
    void Disconnect() override { Log.push_back("disconnect"); }
    void SetSessionParams() override { Log.push_back("params"); }
    void AddPassword(const std::string& AValue) override { Log.push_back("add " + AValue); }
    void DeletePassword(const std::string& AValue) override { Log.push_back("delete " + AValue); }
    void DeleteAllPasswords() override { Log.push_back("delete all"); }
    // The fixed handle 42 and the read-only answer are values the test can recognise on the
    // manager and again in the close request.
    void OpenDatabase(const std::string& AName, bool, int32_t& ARemoteID, bool& AReadOnly) override
    {
        Log.push_back("open " + AName);
        ARemoteID = 42;
        AReadOnly = true;
    }
    void CloseDatabase(int32_t ARemoteID) override
    {
        // Logged before the throw, so the attempt can be seen although the request fails.
        Log.push_back("close " + std::to_string(ARemoteID));
        throw std::runtime_error("server gone");
    }
    // The name remote exists in no directory, so finding it proves that the answer came from the
    // requests.
    void GetTableNames(TOSPRAXDatabaseManager*, std::vector<std::string>& AList) override { AList = {"remote"}; }
    bool TableExists(TOSPRAXDatabaseManager*, const std::string& AName) override { return AName == "remote"; }
    void StartTransaction(TOSPRAXDatabaseManager*, const std::vector<std::string>*) override {}
    void CommitTransaction(TOSPRAXDatabaseManager*, bool, bool) override {}
    void RollbackTransaction(TOSPRAXDatabaseManager*) override {}
    bool Backup(TOSPRAXDatabaseManager*, const std::string&, const std::string&, uint8_t,
                const std::vector<std::string>&, bool, bool) override
    {
        return true;
    }
    bool BackupInfo(TOSPRAXDatabaseManager*, const std::string&, std::string&, double&,
                    std::vector<std::string>&) override
    {
        return false;
    }
    bool Restore(TOSPRAXDatabaseManager*, const std::string&, const std::vector<std::string>&, bool, bool) override
    {
        return true;
    }
    // Throws so that a cursor call nobody expected shows up as a failure instead of passing
    // unseen.
    TOSPRAXFrameCodec& Codec() override { throw std::runtime_error("no cursor calls"); }
    void Request(uint16_t, const std::function<void()>&, bool) override { throw std::runtime_error("no cursor calls"); }
    int64_t Exchanges() const override { return 0; }
};

TEST(OSPRAXSession, RemoteSessionGoesThroughTheRequests)
{
    // Declared ahead of the engine and so destroyed after it: requests still owned by the engine
    // never refer to a list that is gone.
    std::vector<std::string> log;
    TDBEngine engine;
    TOSPRAXSessionManager* session = engine.Session;
    session->SetIsRemote(true);
    // No factory is installed yet, so a remote session has nothing to send requests through and
    // the open fails.
    EXPECT_EQ(EngineErrorCode([&] { session->OpenDatabase("sales", "", false, false, false); }), OSPRAX_REMOTECONNECT);
    SetRemoteRequestsFactory([&](TOSPRAXSessionManager*) { return std::make_unique<TFakeRemote>(log); });
    TOSPRAXDatabaseManager* db = session->OpenDatabase("sales", "", false, false, false);
    EXPECT_EQ(db->RemoteID(), 42);
    EXPECT_TRUE(db->ReadOnly());
    EXPECT_EQ(db->ProperDatabaseName(), "sales");
    EXPECT_EQ(db->LockManager(), nullptr);
    // The server is asked again, as the log shows with open SALES, and the manager already held is
    // then returned with one more use.
    EXPECT_EQ(session->OpenDatabase("SALES", "", false, false, false), db);
    // A database for a server's result is opened without a request.
    EXPECT_EQ(session->OpenDatabase("sales", "", false, true, false), db);
    EXPECT_EQ(db->UseCount(), 3);
    EXPECT_TRUE(db->TableExists("remote", false, false));
    std::vector<std::string> names;
    db->ListTableNames(names, false);
    EXPECT_EQ(names, (std::vector<std::string>{"remote"}));
    session->AddPassword("pw");
    session->DeletePassword("pw");
    session->DeleteAllPasswords();
    // A changed setting goes to the server only when logged in, and only when it changes.
    session->SetLockWait(250);
    session->SetLoggedIn(true);
    // Now logged in, the change from 250 to 300 sends the parameters; setting 300 again sends
    // nothing. The log therefore holds params once.
    session->SetLockWait(300);
    session->SetLockWait(300);
    // The remote close fails; closing does not.
    session->CloseDatabase(db, false);
    session->CloseDatabase(db, false);
    // The count goes 3, 2, 1, 0, and only this last close sends close 42. The exception thrown by
    // the fake must not leave CloseDatabase.
    session->CloseDatabase(db, false);
    EXPECT_EQ(log, (std::vector<std::string>{"open sales", "open SALES", "add pw", "delete pw", "delete all", "params",
                                             "close 42"}));
    // The factory is set outside the session and its lambda refers to the local log, so it must be
    // taken out before the test returns.
    SetRemoteRequestsFactory(nullptr);
}

// Every test starts with two closed tables: orders, which has a BLOB file, and items, which has
// none.
class OSPRAXDatabaseTables : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the engine goes before the directory that its
    // files lie in.
    TTempDir Dir;
    TDBEngine Engine;
    TOSPRAXDatabaseManager* Db = nullptr;
    void SetUp() override
    {
        Db = Engine.Open(Dir.Path());
        CreateTestTable(Db, "orders", true);
        CreateTestTable(Db, "items", false);
    }
    bool Exists(const std::string& AName) const { return std::filesystem::exists(Dir.File(AName)); }
};

TEST_F(OSPRAXDatabaseTables, ExistenceListsAndTemporaryNames)
{
    std::vector<std::string> names;
    Db->ListTableNames(names, false);
    EXPECT_EQ(names, (std::vector<std::string>{"items", "orders"}));
    EXPECT_TRUE(Db->TableExists("orders", false, false));
    // The name is matched without regard to case, with or without the extension.
    EXPECT_TRUE(Db->TableExists("ORDERS.dat", false, false));
    // The second argument asks only about tables open in this database: false here, and true for
    // the same name once orders has been opened.
    EXPECT_FALSE(Db->TableExists("orders.dat", true, false));
    TOSPRAXTableManager* orders = Db->OpenTable("orders", "orders", false, false, false, false, false, true);
    EXPECT_TRUE(Db->TableExists("orders.dat", true, false));
    EXPECT_FALSE(Db->TableExists("missing", false, false));
    Db->CloseTable(orders, false, false, false, false);
    // The partial form takes every directory whose name begins with the database's.
    const std::string sibling = Dir.Path() + "-2";
    std::filesystem::create_directory(sibling);
    std::filesystem::copy_file(Dir.File("items.dat"), sibling + "/nested.dat");
    Db->ListTableNames(names, true);
    std::filesystem::remove_all(sibling);
    // The order across several directories is not relied on, so the names are sorted before
    // comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"items", "nested", "orders"}));

    const std::string temporary = Db->GetTempTableName();
    // The temporary name is made of at most five leading characters of the thread's number and a
    // counter: thread 1234567 would get 123450.dat first.
    const std::string digits = std::to_string(static_cast<int32_t>(GetThreadIDValue())).substr(0, 5);
    EXPECT_EQ(temporary, digits + "0.dat");
    // A file of that name now exists, so the next call has to step the counter from 0 to 1.
    std::filesystem::copy_file(Dir.File("items.dat"), Dir.File(temporary));
    EXPECT_EQ(Db->GetTempTableName(), digits + "1.dat");
    // The table was closed above and the database no longer holds its manager, so a second close
    // is refused with an error.
    EXPECT_EQ(EngineErrorCode([&] { Db->CloseTable(orders, false, false, false, false); }), OSPRAX_OSENOENT);
}

TEST_F(OSPRAXDatabaseTables, RenamesAndDeletes)
{
    Db->RenameTable("orders", Db, "sales", false);
    EXPECT_TRUE(Exists("sales.dat") && Exists("sales.idx") && Exists("sales.blb"));
    EXPECT_FALSE(Exists("orders.dat"));
    TOSPRAXTableManager* sales = Db->OpenTable("sales", "sales", false, false, false, false, false, true);
    // An open table can be neither deleted nor renamed, even by the session that opened it. It has
    // to be closed before the DeleteTable at the end can succeed.
    EXPECT_EQ(EngineErrorCode([&] { Db->DeleteTable("sales"); }), OSPRAX_OSEACCES);
    EXPECT_EQ(EngineErrorCode([&] { Db->RenameTable("sales", Db, "x", false); }), OSPRAX_OSEACCES);
    Db->CloseTable(sales, false, false, false, false);
    // Backup names replace older backups.
    WriteFileBytes(Dir.File("items.dbk"), "an older backup");
    // The last argument turns the extensions into their backup forms, .dat into .dbk and .idx into
    // .ibk, so the table name may stay the same. A table without a BLOB file gets no .bbk.
    Db->RenameTable("items", Db, "items", true);
    EXPECT_TRUE(Exists("items.dbk") && Exists("items.ibk"));
    EXPECT_FALSE(Exists("items.dat") || Exists("items.bbk"));
    EXPECT_NE(ReadFileBytes(Dir.File("items.dbk")), "an older backup");
    Db->DeleteTable("sales");
    EXPECT_FALSE(Exists("sales.dat") || Exists("sales.idx") || Exists("sales.blb"));
}

TEST_F(OSPRAXDatabaseTables, RenameThatFailsHalfwayIsUndone)
{
    // The index file's new name is taken: the data file's rename is undone.
    WriteFileBytes(Dir.File("sales.idx"), "in the way");
    // Any error will do, as the code depends on which step failed. What counts is that no file is
    // left under the new name except the one planted.
    EXPECT_NE(EngineErrorCode([&] { Db->RenameTable("orders", Db, "sales", false); }), 0);
    EXPECT_TRUE(Exists("orders.dat") && Exists("orders.idx") && Exists("orders.blb"));
    EXPECT_FALSE(Exists("sales.dat") || Exists("sales.blb"));
    // The files must be more than present under their old names: the table opens and its headers
    // pass the check.
    TOSPRAXTableManager* orders = Db->OpenTable("orders", "orders", false, false, false, false, false, true);
    orders->CheckHeaders();
}

TEST_F(OSPRAXDatabaseTables, ReadOnlyDatabaseRefusesChanges)
{
    Db->SetReadOnly(true);
    EXPECT_EQ(EngineErrorCode([&] { Db->DeleteTable("items"); }), OSPRAX_OSEACCES);
    EXPECT_EQ(EngineErrorCode([&] { CreateTestTable(Db, "more", false); }), OSPRAX_OSEACCES);
    // Starting a transaction on a read-only database does nothing and raises nothing, unlike the
    // delete and the create above.
    Db->StartTransaction(false);
    EXPECT_FALSE(Db->InTransaction());
}

TEST_F(OSPRAXDatabaseTables, SteppedProgressNamesTheTablePart)
{
    std::vector<std::string> steps;
    Db->SetOnSteppedProgress([&](const std::string& AStep, uint16_t APercent) {
        steps.push_back(AStep + " " + std::to_string(APercent));
    });
    Db->DoSteppedProgress("/x/orders.dat", 10);
    Db->DoSteppedProgress("orders.IDX", 20);
    Db->DoSteppedProgress("orders.blb", 30);
    // The path is cut off and the extension, in either case, picks the part named. An unknown
    // extension reports no step, so four calls give three entries.
    Db->DoSteppedProgress("orders.txt", 40);
    EXPECT_EQ(steps, (std::vector<std::string>{"orders (data) 10", "orders (indexes) 20", "orders (BLOBs) 30"}));
}

TEST_F(OSPRAXDatabaseTables, TransactionTriggerSeesStartCommitAndRollback)
{
    std::vector<int> types;
    Engine.Manager.SetOnTransactionTrigger([&](uint8_t AType, TOSPRAXSessionManager* ASession,
                                                TOSPRAXDatabaseManager* ADb, const std::vector<std::string>*) {
        EXPECT_EQ(ADb, Db);
        // The trigger runs with its session marked as inside the engine, the state in which
        // handlers it sets are kept apart from the owner's.
        EXPECT_TRUE(ASession->InsideEngine());
        types.push_back(AType);
    });
    Db->StartTransaction(false);
    Db->CommitTransaction(false, true, false);
    Db->StartTransaction(false);
    Db->RollbackTransaction(false);
    // From here on the trigger is silent, so the third transaction adds nothing: start and commit
    // give 0 and 1, start and rollback 0 and 2.
    Db->SetSuppressTriggers(true);
    Db->StartTransaction(false);
    Db->CommitTransaction(false, true, false);
    EXPECT_EQ(types, (std::vector<int>{0, 1, 0, 2}));
}

} // namespace
