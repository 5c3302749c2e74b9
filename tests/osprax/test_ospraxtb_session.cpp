// ISAM dataset components: the engine component and start-up, sessions (settings, registry, automatic names,
// remote activation until the client/server layer exists, login), databases on a directory and in memory, table
// passwords, transactions, SQL literal texts and the BLOB stream over a table cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_blobstream.h"
#include "osprax/components/ospraxtb_database.h"
#include "osprax/components/ospraxtb_engine.h"
#include "osprax/components/ospraxtb_session.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/sql/ospraxsq.h"
#include "tests/osprax/ospraxcursorfixture.h"
#include "tests/osprax/ospraxtablefixture.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// Narrow UTF-8 text lets the expectations compare with plain literals and print readable failures.
std::string Utf8(const String& AText)
{
    return StringToUTF8(AText);
}

// Turns a thrown exception into its message, so one comparison checks both that the action failed
// and with which text. An action that completes gives "no error", which then shows up as a
// mismatch. Only exceptions derived from std::exception are caught.
std::string ComponentErrorOf(const std::function<void()>& AAction)
{
    try {
        AAction();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Starts the components anew for each test and gives it a directory of its own. Components that a
// test keeps on its stack are destroyed before TearDown runs, and Dir only after it, so the engine
// is finalized while the files still exist.
class OSPRAXComponentsTest : public ::testing::Test {
protected:
    TTempDir Dir;

    void SetUp() override { InitializeOSPRAXComponents(); }
    void TearDown() override { FinalizeOSPRAXComponents(); }

    static TOSPRAXEngine& Engine() { return *GetEngine(); }
    String DirectoryText() const { return UTF8ToString(Dir.Path()); }

    // A table "docs" (ID Integer, Body BLOB) in the database, optionally encrypted.
    static void CreateDocs(TOSPRAXDatabase& ADatabase, const std::string& APassword = {})
    {
        // The cursor is built on the engine handle, so callers open the database first.
        auto* cursor = new TOSPRAXCursor(ADatabase.Handle());
        cursor->SetTableName("docs");
        cursor->SetExclusive(true);
        TOSPRAXFieldDefinitions fields = {MakeField("ID", fdtInteger), MakeField("Body", fdtBlob)};
        // Field numbers count from 1: ID becomes 1 and Body becomes 2.
        for (size_t i = 0; i < fields.size(); ++i)
            fields[i].FieldNum = static_cast<uint16_t>(i + 1);
        TOSPRAXIndexDefinitions indexes{};
        // The key holds a field number, not an array position, so 1 means ID.
        indexes[0].KeyFields[0] = 1;
        TOSPRAXNewTableSettings settings;
        settings.IndexPageSize = 1024;
        // The flag follows from the password, so an encrypted table without one cannot be asked
        // for here.
        settings.Encrypted = !APassword.empty();
        settings.Password = APassword;
        cursor->CreateTable(settings, false, fields, 0, indexes, false);
        delete cursor;
    }
};

} // namespace

TEST_F(OSPRAXComponentsTest, StartUpCreatesTheEngineAndTheDefaultSession)
{
    ASSERT_NE(GetEngine(), nullptr);
    TOSPRAXSession* session = GetDefaultSessionComponent();
    ASSERT_NE(session, nullptr);
    // The empty name stands for the default session, and names are found without regard to case.
    EXPECT_EQ(Engine().FindSession(u""), session);
    EXPECT_EQ(Engine().FindSession(u"default"), session);
    EXPECT_EQ(Utf8(session->SessionName()), "Default");
    EXPECT_TRUE(session->Default());
    EXPECT_FALSE(session->Active());
    EXPECT_FALSE(Engine().Active());
    InitializeOSPRAXComponents(); // a second start-up changes nothing
    EXPECT_EQ(GetDefaultSessionComponent(), session);
    EXPECT_EQ(Engine().SessionCount(), 1);

    // Settings keep their rules through the component; a second component sees the same engine.
    Engine()->SetMaxTableIndexBufferCount(3);
    // The request for 3 comes back as 8: a value that is too low is raised instead of refused, and
    // the engine handle gets the corrected number too. The arrow on the component reaches the
    // shared engine settings, the dot the component itself.
    EXPECT_EQ(Engine()->MaxTableIndexBufferCount(), 8);
    EXPECT_EQ(Engine()->Handle()->MaxIndexBufferCount(), 8);
    Engine()->SetTableDataExtension(u"data");
    // The setter supplies the missing leading dot.
    EXPECT_EQ(Utf8(Engine()->TableDataExtension()), ".data");
    Engine()->SetTableDataExtension(u".dat");
    {
        TOSPRAXEngine second;
        second->SetLockFileName(u"other.lck");
        EXPECT_EQ(Utf8(Engine()->LockFileName()), "other.lck");
    }
    // The second component has just been destroyed; the shared engine instance must outlive it.
    ASSERT_NE(GetEngineInstance(), nullptr);
    Engine().SetActive(true);
    // Assigning the port that is already set passes on an active engine. Only a real change, like
    // the 1 below, is refused.
    EXPECT_NO_THROW(Engine()->SetServerMainPort(12005));
    EXPECT_EQ(ComponentErrorOf([] { GetEngine()->Instance().SetServerMainPort(1); }),
              "Cannot perform this operation when the engine is active");
    EXPECT_TRUE(Engine().IsValidLocale(0));
}

TEST_F(OSPRAXComponentsTest, SessionSettingsRegistryAndAutomaticNames)
{
    // Created on the heap because the test deletes it midway and then counts the sessions again.
    auto* session = new TOSPRAXSession();
    EXPECT_FALSE(session->Default());
    EXPECT_EQ(Utf8(session->RemoteAddress()), "127.0.0.1");
    EXPECT_EQ(session->RemotePort(), 12005);
    EXPECT_EQ(session->RemoteTimeout(), 300);
    EXPECT_EQ(session->RemotePingInterval(), 60);
    EXPECT_EQ(session->LockRetryCount(), 15);
    EXPECT_EQ(session->LockWaitTime(), 100);
    EXPECT_EQ(session->ProgressSteps(), 20);
    EXPECT_EQ(Utf8(session->RemoteEncryptionPassword()), "vidoverevev");
    // Values below the lower limit are raised to it: a timeout of 10 becomes 60, and a ping
    // interval of 5 becomes 30.
    session->SetRemoteTimeout(10);
    EXPECT_EQ(session->RemoteTimeout(), 60);
    session->SetRemotePingInterval(5);
    EXPECT_EQ(session->RemotePingInterval(), 30);
    // An excessive step count is not cut to a maximum. The property reads 20 afterwards, which is
    // both its default and its value before the call.
    session->SetProgressSteps(101);
    EXPECT_EQ(session->ProgressSteps(), 20);

    // The refused Open must leave the session inactive, so that it can still be named and opened
    // below.
    EXPECT_EQ(ComponentErrorOf([&] { session->Open(); }), "Session name is missing");
    EXPECT_FALSE(session->Active());
    // The clash with "Default" is found without regard to case, while the message quotes the name
    // as it was given.
    EXPECT_EQ(ComponentErrorOf([&] { session->SetSessionName(u"DEFAULT"); }), "Session name 'DEFAULT' already exists");
    session->SetSessionName(u"Work");
    EXPECT_EQ(Engine().GetSessionByName(u"work"), session);
    EXPECT_EQ(ComponentErrorOf([] { GetEngine()->GetSessionByName(u"none"); }), "Session name 'none' is not valid");
    session->Open();
    // Activating a session activates the engine and the default session first.
    EXPECT_TRUE(Engine().Active());
    EXPECT_TRUE(GetDefaultSessionComponent()->Active());
    // The handle has a name of its own: the session name, an underscore and a number. The default
    // session gets -1 here, and the automatic session further down gets 0.
    EXPECT_EQ(GetDefaultSessionComponent()->Handle()->Name(), "Default_-1");
    // Writing the unchanged port is allowed on an open session, but a different port or name is
    // not.
    EXPECT_NO_THROW(session->SetRemotePort(12005));
    EXPECT_EQ(ComponentErrorOf([&] { session->SetRemotePort(1); }), "Cannot perform this operation on an active session");
    EXPECT_EQ(ComponentErrorOf([&] { session->SetSessionName(u"x"); }), "Cannot perform this operation on an active session");
    std::vector<String> names;
    Engine().GetSessionNames(names);
    // Start-up registers the default session first, which puts "Work" at index 1.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(Utf8(names[1]), "Work");
    // The session is still open here, so its destructor has to cope with that and take it off the
    // engine's list.
    delete session;
    EXPECT_EQ(Engine().SessionCount(), 1);

    // Automatic names: the component's name and the lowest free number + 1.
    TCVNComponent owner;
    auto* automatic = new TOSPRAXSession(&owner);
    automatic->SetComponentName(u"Session1");
    // The name is built from the component name, so that is set first. With 0 as the lowest free
    // number, "Session1" gives "Session1_1".
    automatic->SetAutoSessionName(true);
    EXPECT_EQ(Utf8(automatic->SessionName()), "Session1_1");
    // The session has not been opened yet; it is the automatic naming that blocks a name set by
    // hand.
    EXPECT_EQ(ComponentErrorOf([&] { automatic->SetSessionName(u"y"); }),
              "Cannot perform this operation on the active auto-session");
    automatic->Open();
    EXPECT_EQ(automatic->Handle()->Name(), "Session1_1_0");
    automatic->Close();
    // While the session is closed, its name follows the component's new name and keeps the number
    // part.
    automatic->SetComponentName(u"Renamed");
    EXPECT_EQ(Utf8(automatic->SessionName()), "Renamed_1");
    // An owner can hold one automatic session. The constructor throws, so the new expression
    // leaves no object behind to delete.
    EXPECT_EQ(ComponentErrorOf([&] { new TOSPRAXSession(&owner); }), "This auto-session already exists");
    bool abort = false;
    automatic->SendProcedureProgress(u"half", 50, abort); // a client engine: nothing happens
    EXPECT_FALSE(abort);
    // An unknown name creates and opens a session. The second call differs only in case and must
    // return the same object.
    TOSPRAXSession* opened = Engine().OpenSession(u"Opened");
    EXPECT_TRUE(opened->Active());
    EXPECT_EQ(Engine().OpenSession(u"opened"), opened);
}

TEST_F(OSPRAXComponentsTest, RemoteSessionsWarnRefuseClearlyAndNeverAbortSilently)
{
    std::vector<std::string> warnings;
    Engine()->SetOnWarning([&](const String& AMessage) { warnings.push_back(Utf8(AMessage)); });
    auto* session = new TOSPRAXSession();
    session->SetSessionName(u"Remote");
    session->SetSessionType(stRemote);
    EXPECT_TRUE(session->RemoteWarnings().empty()); // loopback
    session->SetRemoteHost(u"db.example.net");
    // The warnings are worked out from the current settings at each call. A host other than
    // loopback warns without encryption, then warns about the default password once encryption is
    // on, and no longer warns once another password is set.
    ASSERT_EQ(session->RemoteWarnings().size(), 1u);
    EXPECT_EQ(Utf8(session->RemoteWarnings()[0]), "The ISAM session 'Remote' connects to 'db.example.net' without "
                                                   "encryption");
    session->SetRemoteEncryption(true);
    EXPECT_EQ(Utf8(session->RemoteWarnings()[0]), "The ISAM session 'Remote' encrypts its connection to "
                                                   "'db.example.net' with the default password");
    session->SetRemoteEncryptionPassword(u"s3cret");
    EXPECT_TRUE(session->RemoteWarnings().empty());
    // The default password goes back in so that the Open below has exactly one warning to report.
    session->SetRemoteEncryptionPassword(u"vidoverevev");

    EXPECT_EQ(ComponentErrorOf([&] { session->Open(); }),
              "Remote ISAM sessions are not available: this build has no ISAM client/server layer yet");
    EXPECT_FALSE(session->Active());
    // The warning reaches the handler even though the open is refused. The earlier RemoteWarnings
    // calls did not send theirs there, or the count would be higher.
    ASSERT_EQ(warnings.size(), 1u);

    // A login the handler declines is an engine error, as is one without a handler.
    String user = u"u", password;
    // Written out because the error code matters here, not the text. FAIL returns from the test
    // rather than throwing, so the catch cannot swallow it.
    try {
        session->RemoteLoginOrRaise(user, password);
        FAIL();
    } catch (const EOSPRAXEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), OSPRAX_REMOTEINVLOGIN);
    }
    // The handler changes the user name and then declines. The call throws, yet the changed name
    // still reaches the caller's variable.
    session->SetOnRemoteLogin([](TOSPRAXSession*, String& AUser, String&, bool& AContinue) {
        AUser = u"admin";
        AContinue = false;
    });
    EXPECT_THROW(session->RemoteLoginOrRaise(user, password), EOSPRAXEngineError);
    EXPECT_EQ(Utf8(user), "admin");
    // This handler leaves AContinue alone and the login succeeds, so the flag arrives as true.
    session->SetOnRemoteLogin([](TOSPRAXSession*, String&, String& APassword, bool&) { APassword = u"pw"; });
    EXPECT_NO_THROW(session->RemoteLoginOrRaise(user, password));
    EXPECT_EQ(Utf8(password), "pw");
}

TEST_F(OSPRAXComponentsTest, DatabasesOnADirectoryAndInMemory)
{
    TOSPRAXSession* session = GetDefaultSessionComponent();
    TOSPRAXDatabase database;
    EXPECT_EQ(database.Session(), session);
    // No name has been set yet, so Open fails before any directory is needed.
    EXPECT_EQ(ComponentErrorOf([&] { database.Open(); }), "Database name is missing");
    // The backslash is turned into a slash before the check, which is why the message shows 'a/b'.
    // A name with a separator is refused.
    EXPECT_EQ(ComponentErrorOf([&] { database.SetDatabaseName(u"a\\b"); }), "Database name 'a/b' is not valid");
    database.SetDatabaseName(u"Docs");
    // Both trailing slashes are dropped from the component's directory, while the engine handle
    // below ends in exactly one.
    database.SetDirectory(DirectoryText() + u"//");
    EXPECT_EQ(Utf8(database.Directory()), Dir.Path());
    database.Open();
    // Opening the database has opened its session as well.
    EXPECT_TRUE(session->Active());
    EXPECT_EQ(database.Handle()->Directory(), Dir.Path() + "/");
    EXPECT_EQ(ComponentErrorOf([&] { database.SetDirectory(u"/tmp"); }), "Cannot perform this operation on an open database");
    CreateDocs(database);
    std::vector<String> tables;
    session->GetTableNames(u"Docs", tables);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(Utf8(tables[0]), "docs");
    // Neither the explicit Open nor the table listing leaves a use behind. The last step of this
    // test needs the count at 0, or the database would stay open.
    EXPECT_EQ(database.RefCount(), 0);

    // Transactions.
    bool committed = false;
    database.SetOnCommit([&](TOSPRAXDatabase*) { committed = true; });
    // Without a transaction, Commit fails before the event runs, so the flag stays false. Only the
    // successful Commit further down sets it.
    EXPECT_EQ(ComponentErrorOf([&] { database.Commit(); }), "Database 'Docs' has no active transaction");
    EXPECT_FALSE(committed);
    EXPECT_EQ(ComponentErrorOf([&] { database.Rollback(); }), "Database 'Docs' has no active transaction");
    database.StartTransaction();
    EXPECT_TRUE(database.InTransaction());
    // Transactions do not nest. The refused second start leaves the first one running, and the
    // Commit below ends it.
    EXPECT_EQ(ComponentErrorOf([&] { database.StartTransaction(); }), "Database 'Docs' already has an active transaction");
    database.Commit();
    EXPECT_TRUE(committed);
    EXPECT_FALSE(database.InTransaction());

    // A second component may not take the name.
    TOSPRAXDatabase other;
    // "docs" clashes with "Docs", because database names ignore case.
    EXPECT_EQ(ComponentErrorOf([&] { other.SetDatabaseName(u"docs"); }), "Database name 'docs' already exists");

    // "Memory" in any case is the in-memory database whatever the directory says.
    TOSPRAXDatabase memory;
    memory.SetDatabaseName(u"memory");
    memory.SetDirectory(u"/nonexistent/place");
    memory.Open();
    EXPECT_TRUE(memory.Handle()->InMemory());
    CreateDocs(memory);
    memory.Close();
    EXPECT_FALSE(memory.Connected());
    database.SetKeepConnection(false); // nothing references it: closes at once
    EXPECT_FALSE(database.Connected());
}

TEST_F(OSPRAXComponentsTest, OpenDatabaseCountsUsesOfTemporaryDatabases)
{
    TOSPRAXSession* session = GetDefaultSessionComponent();
    // A directory instead of a database name makes the session create a temporary database for it.
    TOSPRAXDatabase* first = session->OpenDatabase(DirectoryText());
    EXPECT_TRUE(first->Temporary());
    EXPECT_EQ(Utf8(first->Directory()), Dir.Path());
    // The same directory returns the same component and adds a use, so two opens need the two
    // CloseDatabase calls below.
    EXPECT_EQ(session->OpenDatabase(DirectoryText()), first);
    EXPECT_EQ(first->RefCount(), 2);
    std::vector<String> names;
    session->GetDatabaseNames(names);
    EXPECT_TRUE(names.empty()); // temporary databases are not listed
    session->CloseDatabase(first);
    session->CloseDatabase(first);
    EXPECT_EQ(first->RefCount(), 0);
    EXPECT_TRUE(first->Connected()); // KeepConnections keeps it open

    // The setting does not close the database that is already idle; it affects the one opened
    // next.
    session->SetKeepConnections(false);
    TOSPRAXDatabase* memory = session->OpenDatabase(u"Memory");
    EXPECT_TRUE(memory->Directory().empty());
    EXPECT_TRUE(memory->Handle()->InMemory());
    // Read before the close, because the close frees the component and leaves the pointer
    // dangling. The count goes from 2 to 1 here, and DropConnections then takes it to 0.
    const int32_t count = session->DatabaseCount();
    session->CloseDatabase(memory); // freed
    EXPECT_EQ(session->DatabaseCount(), count - 1);
    session->DropConnections(); // the unreferenced temporary one goes too
    EXPECT_EQ(session->DatabaseCount(), 0);

    // A named component takes the name of an unreferenced temporary database, freeing it.
    TOSPRAXDatabase* temporary = session->OpenDatabase(u"Memory");
    // The session no longer keeps connections, so without this the close below would free the
    // temporary database and there would be none left to take the name from.
    temporary->SetKeepConnection(true);
    session->CloseDatabase(temporary);
    TOSPRAXDatabase named;
    named.SetDatabaseName(u"MEMORY");
    // The named component has replaced the temporary one instead of standing beside it, so the
    // temporary pointer is no longer valid.
    EXPECT_EQ(session->DatabaseCount(), 1);
    EXPECT_EQ(session->Databases(0), &named);
}

TEST_F(OSPRAXComponentsTest, TablePasswordsAndADeclinedPasswordEvent)
{
    TOSPRAXDatabase database;
    database.SetDatabaseName(u"Secret");
    database.SetDirectory(DirectoryText());
    database.Open();
    CreateDocs(database, "pw1");
    TOSPRAXSession* session = database.Session();
    // Each call opens the table through a new cursor and closes it again, so the password is
    // needed every time.
    const auto openDocs = [&] {
        std::unique_ptr<TOSPRAXCursor> cursor(new TOSPRAXCursor(database.Handle()));
        cursor->SetTableName("docs");
        cursor->OpenCursor();
        cursor->CloseCursor();
    };
    // The session starts without known passwords, so the first open has to ask for one.
    session->RemoveAllPasswords();
    int asked = 0;
    session->SetOnPassword([&](TOSPRAXSession*, bool& AContinue) {
        ++asked;
        AContinue = false;
    });
    // Declining ends the open with a rights error after a single question; the engine does not
    // keep asking.
    EXPECT_EQ(EngineErrorCode(openDocs), OSPRAX_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(asked, 1);
    session->AddPassword(u"pw1");
    EXPECT_NO_THROW(openDocs());
    // Forgotten again, so that the next open can succeed only through the event.
    session->RemovePassword(u"pw1");
    // The handler adds the password to the session that raised the event and asks to continue,
    // after which the open succeeds.
    session->SetOnPassword([&](TOSPRAXSession* ASender, bool& AContinue) {
        ASender->AddPassword(u"pw1");
        AContinue = true;
    });
    EXPECT_NO_THROW(openDocs());
    // Passwords need an active session, so adding one after the close is refused.
    session->Close();
    EXPECT_EQ(ComponentErrorOf([&] { session->AddPassword(u"x"); }), "Cannot perform this operation on an inactive session");
}

TEST_F(OSPRAXComponentsTest, SQLLiteralTexts)
{
    // Times are fractions of a day: 13:05 is 785 of 1440 minutes. Seconds are left out when they
    // and the milliseconds are 0.
    const double fivePastOnePM = (13 * 60 + 5) / 1440.0;
    EXPECT_EQ(Utf8(TOSPRAXEngine::TimeToAnsiStr(fivePastOnePM, true)), "13:05");
    EXPECT_EQ(Utf8(TOSPRAXEngine::TimeToAnsiStr(fivePastOnePM, false)), "01:05 PM");
    // Milliseconds are kept when the seconds are 0.
    const double halfSecond = (10 * 3600 * 1000 + 500) / 86400000.0;
    // The value is 36,000,500 of 86,400,000 milliseconds. Shortening it to "10:00" because the
    // seconds are 0 would lose the half second.
    EXPECT_EQ(Utf8(TOSPRAXEngine::TimeToAnsiStr(halfSecond, true)), "10:00:00.500");
    // The tolerance of 1e-9 days is about 0.09 milliseconds, so an error of one millisecond would
    // fail.
    EXPECT_NEAR(TOSPRAXEngine::AnsiStrToTime(u"10:00:00.500"), halfSecond, 1e-9);
    // A quote is doubled, and the carriage return splits the text into two literals joined through
    // #13.
    EXPECT_EQ(Utf8(TOSPRAXEngine::QuotedSQLStr(u"it's\rok")), "'it''s'+#13+'ok'");
    EXPECT_EQ(Utf8(TOSPRAXEngine::QuotedSQLStr(u"")), "''");
    EXPECT_EQ(Utf8(TOSPRAXEngine::DateToAnsiStr(TOSPRAXEngine::AnsiStrToDate(u"2024-02-29"))), "2024-02-29");
    EXPECT_TRUE(TOSPRAXEngine::AnsiStrToBoolean(u"tRuE"));
    // Case is ignored, but other words for true are not accepted.
    EXPECT_EQ(ComponentErrorOf([] { TOSPRAXEngine::AnsiStrToBoolean(u"yes"); }), "'yes' is not a valid boolean");
    // The raw number counts ten-thousandths, so 12345 is 1.2345.
    EXPECT_EQ(Utf8(TOSPRAXEngine::CurrToAnsiStr(Currency(12345))), "1.2345");

    std::vector<String> stopWords;
    // The character sets go in out of order and come back changed through the references.
    String space = u"zA ", include = u"9-";
    Engine().GetDefaultTextIndexParams(stopWords, space, include);
    EXPECT_FALSE(stopWords.empty());
    // In ascending order of their codes in the code page.
    for (const String* set : {&space, &include}) {
        // The order is that of the engine's code page, so the text is converted first. The loop
        // compares unsigned bytes, as codes above 127 may be negative in a plain char, and its
        // strict comparison rules out duplicates as well.
        const std::string bytes = ToEngineText(*set);
        for (size_t i = 1; i < bytes.size(); ++i)
            EXPECT_LT(uint8_t(bytes[i - 1]), uint8_t(bytes[i]));
        // The include set went in with two characters, so more than two proves that the call added
        // some.
        EXPECT_GT(bytes.size(), 2u);
    }
    // The rights map to bits: 0x401 is bit 0 for drRead plus bit 10 for drRestore.
    EXPECT_EQ(DatabaseRightsToWord(TDatabaseRights{drRead, drRestore}), 0x401);
    EXPECT_TRUE(WordToDatabaseRights(0xFFFF).Contains(drBackup));
    // Of the sixteen bits given, the eleven from 0 to 10 remain; the undefined upper ones are
    // dropped.
    EXPECT_EQ(WordToDatabaseRights(0xFFFF).Bits(), 0x7FFu);
}

TEST_F(OSPRAXComponentsTest, ServerAdministrationNeedsAnActiveEngine)
{
    // The old entry shows below that a successful call empties the list before filling it.
    std::vector<String> names{u"stale"};
    EXPECT_EQ(ComponentErrorOf([&] { GetEngine()->GetServerUserNames(names); }),
              "Cannot perform this operation when the engine is not active");
    EXPECT_EQ(ComponentErrorOf([] { GetEngine()->IsValidLocaleConstant(u"ANSI_STANDARD"); }),
              "Cannot perform this operation when the engine is not active");
    // A client engine (the server never makes itself a database server) has nothing to administer.
    Engine().SetActive(true);
    Engine().GetServerUserNames(names);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(Engine().GetServerSessionCount(), 0);
    TOSPRAXServerSessionDetails info;
    info.UserName = u"kept";
    // With no session to describe, the call returns false and leaves the caller's structure as it
    // was.
    EXPECT_FALSE(Engine().GetServerSessionInfo(0, info));
    EXPECT_EQ(Utf8(info.UserName), "kept");
    TOSPRAXServerConfigSettings config;
    EXPECT_NO_THROW(Engine().GetServerConfig(config));
}

TEST_F(OSPRAXComponentsTest, AFunctionWithoutResultTypeStopsTheEngineStart)
{
    // The missing result type is accepted at creation and found only when the engine starts.
    Engine().Functions().CreateFunction(ftUnknown, u"Broken");
    EXPECT_EQ(ComponentErrorOf([] { GetEngine()->SetActive(true); }), "No function result type for function 'Broken'");
    // The failed start leaves the engine inactive, and that is what allows the function to be
    // corrected and the start repeated.
    EXPECT_FALSE(Engine().Active());
    Engine().Functions().Items(0).SetResultType(ftInteger);
    Engine().SetActive(true);
    // Once the engine has started, the function is found by name without regard to case, and the
    // list is closed to additions.
    EXPECT_NE(FindFunctionDefinition("broken"), nullptr);
    EXPECT_EQ(ComponentErrorOf([] { GetEngine()->Functions().CreateFunction(ftInteger, u"Late"); }),
              "Cannot perform this operation when the engine is active");
}

// ---- BLOB stream ----------------------------------------------------------------------------------------------------

namespace {

// An ISAM dataset reduced to what the BLOB stream uses: a cursor, the active record and the modified flags.
class TBlobTestDataSet : public TOSPRAXBaseDataSet {
public:
    TOSPRAXCursor* FCursor = nullptr;
    std::vector<uint8_t> FRecord;
    bool FModifiedBlob = false;
    // Set to false, the dataset plays the trigger record, which the stream treats differently
    // outside the editing states.
    bool FCursorDataSet = true;
    int FChanges = 0;

    TOSPRAXCursor* Cursor() const override { return FCursor; }
    // Null stands for "no active record", which is the case until ReadFirst has filled the buffer.
    uint8_t* BlobRecordBuffer() override { return FRecord.empty() ? nullptr : FRecord.data(); }
    // One flag serves for every field, which is enough because each test dataset has a single BLOB
    // field.
    bool BlobFieldModified(const TField*) const override { return FModifiedBlob; }
    void SetBlobFieldModified(const TField*) override { FModifiedBlob = true; }
    bool IsCursorDataSet() const override { return FCursorDataSet; }
    void DataEvent(TDataEvent AEvent, intptr_t) override
    {
        if (AEvent == deFieldChange)
            ++FChanges;
    }
    // Lets a test choose the state directly, without the checks and record buffers of a real edit.
    void Enter(TDataSetState AState) { SetState(AState); }
    // Stands on the table's first record in the browse state.
    void ReadFirst(TOSPRAXCursor* ACursor)
    {
        FCursor = ACursor;
        FRecord = NewRecord(ACursor);
        // The cursor is placed before the first record, so GetNextRecord is needed to load it.
        ACursor->SetToBegin();
        // A failed assertion leaves only this method. The test would carry on without the browse
        // state, but is reported as failed.
        ASSERT_EQ(ACursor->GetNextRecord(FRecord.data()), 0);
        SetState(dsBrowse);
    }

protected:
    bool IsCursorOpen() const override { return FCursor != nullptr; }
    void InternalOpen() override {}
    void InternalClose() override {}
    void InternalInitFieldDefs() override {}
    void InternalFirst() override {}
    // Records come only from ReadFirst, so the dataset's own fetching reports the end and its
    // buffer methods do nothing.
    TGetResult GetRecord(TRecordBuffer, TGetMode, bool) override { return grEOF; }
    TRecordBuffer AllocRecordBuffer() override { return nullptr; }
    void FreeRecordBuffer(TRecordBuffer&) override {}
};

} // namespace

TEST_F(OSPRAXComponentsTest, BlobStreamReadsWritesAndGuardsTheState)
{
    TOSPRAXDatabase database;
    database.SetDatabaseName(u"Blobs");
    database.SetDirectory(DirectoryText());
    database.Open();
    CreateDocs(database);
    std::unique_ptr<TOSPRAXCursor> cursor(new TOSPRAXCursor(database.Handle()));
    cursor->SetTableName("docs");
    cursor->OpenCursor();
    // The cursor's BLOB calls and the field object both use the physical field number, so it is
    // looked up once.
    const uint16_t body = PhysicalField(cursor.get(), "Body").FieldNum;
    std::vector<uint8_t> value(120);
    // Each byte equals its offset, so a read from the wrong position shows up in the comparison.
    for (size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<uint8_t>(i);
    {
        std::vector<uint8_t> record = NewRecord(cursor.get());
        SetInteger(cursor.get(), record, "ID", 1);
        int32_t size = 0;
        // The value must be open before PutBlob fills it and must stay open until AppendRecord has
        // stored it. Freeing it afterwards brings the open count back to 0, on which the counts
        // below are based.
        cursor->OpenBlob(body, record.data(), TOSPRAXBlobBuffer::omReadWrite, false, false, size);
        cursor->PutBlob(body, record.data(), 0, value.data(), int32_t(value.size()), false);
        cursor->AppendRecord(record.data());
        cursor->FreeBlob(body, record.data(), false, false);
    }
    TBlobTestDataSet dataset;
    dataset.ReadFirst(cursor.get());
    TBlobField field(&dataset, u"Body", ftBlob, 0);
    field.SetFieldNo(body);

    {
        TOSPRAXBlobStream stream(&field, bmRead);
        EXPECT_EQ(stream.Size(), 120);
        uint8_t buffer[100];
        stream.SetPosition(90);
        // From position 90 of 120 only 30 bytes are left, although 100 are asked for. The next
        // read stands at the end and returns 0.
        EXPECT_EQ(stream.Read(buffer, 100), 30);
        EXPECT_EQ(std::memcmp(buffer, value.data() + 90, 30), 0);
        EXPECT_EQ(stream.Read(buffer, 100), 0);
        // Ten back from the end of 120 bytes is position 110.
        EXPECT_EQ(stream.Seek(-10, soEnd), 110);
        EXPECT_EQ(cursor->OpenBlobCount(), 1);
        TOSPRAXBlobStream shared(&field, bmRead); // the same buffer, one use more
        EXPECT_EQ(cursor->OpenBlobCount(), 1);
    }
    // The buffer is released when the last of the two streams is gone, and reading alone has
    // raised no change event.
    EXPECT_EQ(cursor->OpenBlobCount(), 0);
    EXPECT_EQ(dataset.FChanges, 0);

    // The dataset is still in the browse state, so the constructor itself throws and no stream
    // exists.
    EXPECT_EQ(ComponentErrorOf([&] { TOSPRAXBlobStream stream(&field, bmWrite); }), "Dataset is not in edit or insert mode");
    field.SetReadOnly(true);
    // With the edit state in place, only the field's read-only flag can still cause the refusal.
    dataset.Enter(dsEdit);
    EXPECT_EQ(ComponentErrorOf([&] { TOSPRAXBlobStream stream(&field, bmReadWrite); }), "Field 'Body' cannot be modified");
    field.SetReadOnly(false);
    {
        TOSPRAXBlobStream stream(&field, bmReadWrite);
        stream.SetSize(120); // the same size changes nothing
        EXPECT_FALSE(stream.Modified());
    }
    // Opening for writing is no change in itself; a stream closed unmodified raises no event.
    EXPECT_EQ(dataset.FChanges, 0);
    {
        TOSPRAXBlobStream stream(&field, bmWrite);
        EXPECT_EQ(stream.Size(), 0); // writing empties the value at once
        EXPECT_EQ(stream.Write("abc", 3), 3);
        // Growing the size past the three written bytes must keep them, as the read further down
        // confirms.
        stream.SetSize(10);
        EXPECT_EQ(stream.Size(), 10);
    }
    EXPECT_TRUE(dataset.FModifiedBlob);
    // One event covers the whole life of the stream, although the value was emptied, written and
    // resized.
    EXPECT_EQ(dataset.FChanges, 1);
    EXPECT_EQ(cursor->OpenBlobCount(), 1); // the changed value stays open for the post
    {
        TOSPRAXBlobStream stream(&field, bmRead); // reads the changed value
        // The zeroed fourth byte ends the text after three bytes are read.
        char text[4] = {};
        EXPECT_EQ(stream.Read(text, 3), 3);
        EXPECT_STREQ(text, "abc");
    }
    // No post follows, so the changed value is released by hand. The stored record was never
    // updated, which is why the trigger dataset below still finds 120 bytes.
    cursor->FreeBlob(body, dataset.FRecord.data(), false, false);

    // The trigger record opens for reading outside the editing states instead of refusing.
    TBlobTestDataSet trigger;
    trigger.FCursorDataSet = false;
    trigger.ReadFirst(cursor.get());
    TBlobField triggerField(&trigger, u"Body", ftBlob, 0);
    triggerField.SetFieldNo(body);
    {
        TOSPRAXBlobStream stream(&triggerField, bmWrite);
        // The browse state would refuse an ordinary dataset here. The full size also shows that
        // the write mode did not empty the value.
        EXPECT_EQ(stream.Size(), 120);
    }
    // Without an active record the stream reads nothing and writes nothing.
    TBlobTestDataSet empty;
    TBlobField emptyField(&empty, u"Body", ftBlob, 0);
    // This dataset has neither cursor nor record. The constructor accepts that, and the calls
    // below return 0 instead of throwing.
    TOSPRAXBlobStream none(&emptyField, bmRead);
    char byte;
    EXPECT_EQ(none.Read(&byte, 1), 0);
    EXPECT_EQ(none.Write("x", 1), 0);
    cursor->CloseCursor();
}

// The engine's statement manager types the parameters that the scanner found and runs the statement with the
// values in the parameter form; an export of the table shows what was stored.
TEST_F(OSPRAXComponentsTest, TheEngineRunsStatementsWithTheParameterForm)
{
    TOSPRAXDatabase database;
    database.SetDatabaseName(u"Sql");
    database.SetDirectory(DirectoryText());
    database.Open();
    // Runs one statement in a fixed order: scan the parameters out of the text, prepare it, fetch
    // the types the engine found, apply them, set the values, build the buffer form and execute.
    // It returns the number of affected rows.
    const auto run = [&](const String& ASQL, const std::function<void(TOSPRAXParams&)>& ASetValues) {
        TOSPRAXParams params;
        String text;
        int pos = 1, line = 1, column = 1, lastLine = 0, lastColumn = 0;
        params.ScanStatement(ASQL, pos, text, true, lastColumn, lastLine, column, line);
        TOSPRAXStatementManager statement(database.Handle());
        statement.PrepareStatement(ToEngineText(text));
        std::vector<TOSPRAXFieldDefinition> definitions;
        std::vector<uint8_t> buffer;
        std::vector<uint8_t*> blobs;
        // Only the types are wanted here, but the call also hands over BLOB buffers, which the
        // loop below has to free.
        statement.GetStatementParameters(definitions, buffer, blobs);
        for (uint8_t*& blob : blobs)
            FreeAndNilMemory(blob);
        // The scanner and the engine must agree on the number of parameters, because the
        // definitions are applied by position.
        EXPECT_EQ(int(definitions.size()), params.Count());
        // The types are applied before the values are set, so that the callback already sees them.
        params.ApplyDefinitions(int(definitions.size()), definitions.data(), false, nullptr, 0);
        if (ASetValues)
            ASetValues(params);
        // Execution gets pointers into the form's buffers, so the form has to live until the
        // statement has run.
        TOSPRAXParamForm form;
        const int count = params.BuildDefinitions(form);
        TOSPRAXCursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, uint16_t(count), form.Definitions.data(), form.Buffer.data(),
                                   form.Buffer.size(), false, plan);
        return statement.RowsAffected();
    };
    run(u"CREATE TABLE t (i INTEGER, s VARCHAR(20), m MEMO, f FLOAT, d DATE, b BOOLEAN)", nullptr);
    EXPECT_EQ(run(u"INSERT INTO t VALUES (:i, :s, :m, :f, :d, :b)",
                  [](TOSPRAXParams& AParams) {
                      // The types come from the target columns: VARCHAR arrives as ftString and
                      // MEMO as ftMemo.
                      EXPECT_EQ(AParams.ParamByName(u"s").DataType(), ftString);
                      EXPECT_EQ(AParams.ParamByName(u"m").DataType(), ftMemo);
                      AParams.ParamByName(u"i").SetAsInteger(7);
                      AParams.ParamByName(u"s").SetAsString(u"caf\u00E9");
                      AParams.ParamByName(u"m").SetAsString(String(600, u'x'));
                      AParams.ParamByName(u"f").SetAsFloat(2.5);
                      AParams.ParamByName(u"d").SetAsDate(TOSPRAXEngine::AnsiStrToDate(u"2024-02-29"));
                      AParams.ParamByName(u"b").SetAsBoolean(true);
                  }),
              1);
    EXPECT_EQ(run(u"INSERT INTO t (i, s) VALUES (:i, :s)",
                  [](TOSPRAXParams& AParams) {
                      AParams.ParamByName(u"i").SetAsInteger(8);
                      // Three blanks are stored as NULL; the IS NULL update further down counts on
                      // it.
                      AParams.ParamByName(u"s").SetAsString(u"   ");
                  }),
              1);
    // The cast stands directly behind the parameter. The scanner must end the name at the double
    // colon and not take FLOAT for a third parameter, which the count check in run would catch.
    EXPECT_EQ(run(u"UPDATE t SET f = :f::FLOAT WHERE i = :i", [](TOSPRAXParams& AParams) {
        AParams.ParamByName(u"f").SetAsFloat(-1);
        AParams.ParamByName(u"i").SetAsInteger(8);
    }),
              1);
    // The 600-character memo value and the blank text (stored as NULL) are found again.
    EXPECT_EQ(run(u"UPDATE t SET b = FALSE WHERE m = :m", [](TOSPRAXParams& AParams) {
        AParams.ParamByName(u"m").SetAsString(String(600, u'x'));
    }),
              1);
    EXPECT_EQ(run(u"UPDATE t SET d = :d WHERE s IS NULL", [](TOSPRAXParams& AParams) {
        AParams.ParamByName(u"d").SetAsDate(TOSPRAXEngine::AnsiStrToDate(u"2000-01-02"));
    }),
              1);
    // The memo column is left out to keep the expected text short.
    run(u"EXPORT TABLE t TO \"t.csv\" COLUMNS (i, s, f, d, b)", nullptr);
    std::ifstream file(Dir.File("t.csv"));
    std::stringstream content;
    content << file.rdbuf();
    // The é is written as the single code page byte E9, not as UTF-8. In row 8, s is empty because
    // the blanks became NULL, and b is empty because it was never set. Each line ends in CR and
    // LF.
    EXPECT_EQ(content.str(), "7,\"caf\xE9\",2.5,2024-02-29,False\r\n8,,-1,2000-01-02,\r\n");
}
