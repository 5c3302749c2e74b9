// The local session (configuration, lock and log files, login, the acting user, checks, the engine log, status
// texts) and the local database manager (open counts, the database lock, transactions, drop).
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "hlv/catalog/hlvconstraint.h"
#include "hlv/sql/hlvcolexpr.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlvfaultfilemgr.h"
#include "hlv/common/hlvosfilemgr.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/storage/hlvindexnav.h"
#include "hlv/db/cursor/hlvlocalcursor.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocaleval.h"
#include "tests/hlv/hlvparsetest.h"
#include "tests/hlv/hlvstoragetest.h"
#include "tests/hlv/hlvsessiontest.h"
#include "tests/hlv/hlvtabletest.h"

using namespace hlv;
using hlvtest::EngineErrorOf;
using hlvtest::TTempDir;
using hlvtest::CursorRows;
using hlvtest::InsertThrough;
using hlvtest::TEngine;
using hlvtest::TSalesSession;
using hlvtest::TSalesTable;
using TTestSession = hlvtest::TStatusSession;

namespace {

std::string ErrorCode(const std::function<void()>& AAction) { return EngineErrorOf(AAction).substr(0, 3); }

// Every event of the session's log: "<category> <function> <error> <user> <description>".
std::vector<std::string> ReadEvents(THLVLocalSessionManager& ASession)
{
    std::vector<std::string> events;
    THLVLogManager& log = *ASession.LogManager();
    THLVLogEvent event(&log);
    log.BeginRead();
    for (bool more = log.First(event); more; more = log.Next(event))
        events.push_back(std::to_string(event.Category()) + " " + std::to_string(event.FunctionCode()) + " " +
                         std::to_string(event.ErrorCode()) + " " + StringToUTF8(event.UserName()) + " " +
                         StringToUTF8(event.Description()));
    log.EndRead();
    return events;
}

bool Exists(const std::string& APath)
{
    struct stat info {};
    return stat(APath.c_str(), &info) == 0;
}

void WriteText(const std::string& APath, const std::string& AText)
{
    FILE* file = std::fopen(APath.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(AText.data(), 1, AText.size(), file);
    std::fclose(file);
}

mode_t ModeOf(const std::string& APath)
{
    struct stat info {};
    return stat(APath.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

} // namespace

TEST(HLVLocalSession, OpenCreatesTheConfigurationFiles)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TTestSession session(&engine.Engine);
    session.Open(u"App", u"Default", u"first");
    ASSERT_TRUE(session.Opened());
    for (const char* name : {"HLVConfig.HLVCfg", "HLVConfig.HLVLck", "HLVConfig.HLVLog"})
        EXPECT_EQ(ModeOf(dir.Native(name)), 0600u) << name;
    EXPECT_EQ(session.ConfigManager()->FullFileName(), dir.Name("HLVConfig.HLVCfg"));
    EXPECT_EQ(session.ConfigManager()->FullBackupCopyFileName(), dir.Name("HLVConfig.HLVCfg.Old"));
    // A path that already ends in the delimiter gets no second one.
    TTestSession slash(&engine.Engine);
    slash.Settings().SetConfigPath(UTF8ToString(dir.Path() + "/"));
    slash.Open(u"App", u"Second", u"");
    EXPECT_EQ(slash.LockManager()->FullFileName(), dir.Name("HLVConfig.HLVLck"));
    slash.Close();

    // Settings change only while the session is closed (the engine being open does not matter).
    EXPECT_EQ(EngineErrorOf([&] { session.Settings().SetConfigPath(u"/elsewhere"); }),
              "408 The Halvex engine cannot be open when performing this operation (MODIFY ENGINE)");
    session.Settings().SetConfigPath(session.Settings().ConfigPath()); // no change, no refusal
    session.Close();
    EXPECT_FALSE(session.Opened());
    EXPECT_FALSE(session.Initialized());
    session.Close(); // nothing
    session.Settings().SetLogCategories(3);
    session.Open(u"App", u"Default", u"again"); // everything built anew
    EXPECT_TRUE(session.Initialized());

    // Without a path nothing is created.
    TTestSession pathless(&engine.Engine);
    pathless.Settings().SetConfigPath(u"");
    EXPECT_EQ(EngineErrorOf([&] { pathless.Open(u"App", u"x", u""); }), "409 The configuration path is empty");
    EXPECT_FALSE(pathless.Opened());
}

TEST(HLVLocalSession, FileNamesInMemory)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TTestSession shared(&engine.Engine);
    shared.Settings().SetConfigMemory(true);
    shared.Open(u"App", u"Default", u"");
    EXPECT_EQ(shared.ConfigManager()->FullFileName(), u"HLVConfig.HLVCfg");
    TTestSession first(&engine.Engine);
    TTestSession second(&engine.Engine);
    for (TTestSession* session : {&first, &second}) {
        session->Settings().SetConfigMemory(true);
        session->Settings().SetConfigMemorySessionIsolation(true);
        session->Open(u"My App/..", u"Default", u"");
    }
    EXPECT_EQ(first.LogManager()->FullFileName(),
              u"My App___/" + IntegerToStr(first.Handle()) + u"/Default/HLVConfig.HLVLog");
    EXPECT_NE(first.LogManager()->FullFileName(), second.LogManager()->FullFileName());
    // The session's own Configuration database folder is made of valid identifiers too.
    EXPECT_EQ(first.ConfigDatabasePath(u"Configuration"),
              u"My App___/" + IntegerToStr(first.Handle()) + u"/Default/Configuration");
    first.Login(u"Administrator", HLVDefaultAdministratorPassword);
    EXPECT_TRUE(first.LoggedIn());
}

TEST(HLVLocalSession, LoginChecksTheStoredPassword)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TTestSession session(&engine.Engine);
    session.SetAdministratorPassword(u"Chosen-1");
    session.LoginBackoff().Failures = 0; // the tries of one call are the subject here
    session.Open(u"App", u"Default", u"");

    const std::string incorrect = "501 Login failed (The user name or password is incorrect)";
    const std::string exceeded = "501 Login failed (The maximum number of login attempts has been exceeded)";
    EXPECT_EQ(EngineErrorOf([&] { session.Login(u"Administrator", HLVDefaultAdministratorPassword); }), incorrect);
    EXPECT_EQ(EngineErrorOf([&] { session.Login(u"Administrator", u""); }), incorrect);
    EXPECT_EQ(EngineErrorOf([&] { session.Login(u"System", u"Chosen-1"); }), incorrect);
    EXPECT_EQ(EngineErrorOf([&] { session.Login(u"Administrator", u"chosen-1"); }), incorrect);

    // A handler that keeps answering wrongly ends on the third try; supplied credentials that fail are followed by
    // a call with an empty name and password.
    std::vector<std::pair<String, String>> asked;
    session.SetOnLogin([&](bool& AHandled, String& AUserName, String& APassword, bool&) {
        asked.emplace_back(AUserName, APassword);
        AHandled = true;
        AUserName = u"Administrator";
        APassword = u"wrong";
    });
    EXPECT_EQ(EngineErrorOf([&] { session.Login(u"Administrator", u"bad"); }), exceeded);
    EXPECT_EQ(asked, (std::vector<std::pair<String, String>>{{u"", u""}, {u"", u""}}));
    session.SetOnLogin([&](bool& AHandled, String&, String&, bool& AContinue) {
        AHandled = true;
        AContinue = false;
    });
    EXPECT_EQ(EngineErrorOf([&] { session.Login(u"", u""); }), "501 Login failed (Login aborted)");
    EXPECT_FALSE(session.LoggedIn());

    // Correct credentials never call the handler; the name is matched without case.
    asked.clear();
    session.SetOnLogin([&](bool&, String&, String&, bool&) { asked.emplace_back(u"called", u""); });
    session.Login(u"ADMINISTRATOR", u"Chosen-1");
    EXPECT_TRUE(session.LoggedIn());
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(session.CurrentUserName(), u"Administrator");
    EXPECT_TRUE(session.IsAdministrator());
    session.Logout();
    EXPECT_FALSE(session.LoggedIn());
}

TEST(HLVLocalSession, RepeatedFailuresBackOff)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TTestSession session(&engine.Engine);
    session.LoginBackoff().Failures = 4;
    session.LoginBackoff().Delay = 60000;
    session.Open(u"App", u"Default", u"");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ErrorCode([&] { session.Login(u"Administrator", u"guess"); }), "501");
    // Now even the right password waits; another user is not affected.
    EXPECT_EQ(EngineErrorOf([&] { session.Login(u"administrator", HLVDefaultAdministratorPassword); }),
              "501 Login failed (Too many failed logins for this user, try again later)");
    EXPECT_EQ(ErrorCode([&] { session.Login(u"Nobody", u"x"); }), "501");
    THLVLocalSessionManager::ResetLoginFailures();
    session.Login(u"Administrator", HLVDefaultAdministratorPassword);
    EXPECT_TRUE(session.LoggedIn());
}

// The process's table of failed logins stays bounded: a new name that finds it full pushes out the name whose last
// failure is oldest among those not backing off (a flood of names leaves the back-off of a guessed one alone), and a
// name is forgotten once its last failure is older than the table's age.
TEST(HLVLocalSession, FailedLoginTableIsBoundedAndAges)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TTestSession session(&engine.Engine);
    session.LoginBackoff().Failures = 2;
    session.LoginBackoff().Delay = 60000;
    session.Open(u"App", u"Default", u"");
    THLVLocalSessionManager::ResetLoginFailures();
    THLVLocalSessionManager::SetLoginFailureLimits(3, 3600);
    struct TRestore {
        ~TRestore()
        {
            THLVLocalSessionManager::SetLoginFailureLimits(HLVDefaultLoginFailureEntries, HLVDefaultLoginFailureAge);
            THLVLocalSessionManager::ResetLoginFailures();
        }
    } restore;
    const std::string backingOff = "501 Login failed (Too many failed logins for this user, try again later)";
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(ErrorCode([&] { session.Login(u"Administrator", u"guess"); }), "501");
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(ErrorCode([&] { session.Login(u"Nobody" + IntegerToStr(i), u"x"); }), "501");
    EXPECT_EQ(THLVLocalSessionManager::LoginFailureCount(), 3);
    EXPECT_EQ(EngineErrorOf([&] { session.Login(u"Administrator", HLVDefaultAdministratorPassword); }), backingOff);

    // With an age of one second the name is soon forgotten: the right password goes through again.
    THLVLocalSessionManager::SetLoginFailureLimits(3, 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string error = backingOff;
    while (error == backingOff && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        error = EngineErrorOf([&] { session.Login(u"Administrator", HLVDefaultAdministratorPassword); });
    }
    EXPECT_EQ(error, "no error");
    EXPECT_TRUE(session.LoggedIn());
}

TEST(HLVLocalSession, ActingUserAndChecks)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TTestSession session(&engine.Engine);
    session.Open(u"App", u"Default", u"");
    EXPECT_EQ(EngineErrorOf([&] { session.CheckLoggedIn(u"CREATE USER x"); }),
              "500 A user must be logged in in order to perform this operation (CREATE USER x)");
    session.PopCurrentUser(); // nothing
    session.Login(u"Administrator", HLVDefaultAdministratorPassword);
    THLVUser* admin = session.CurrentUser();
    session.PushCurrentUser();
    session.SetCurrentUser(session.Config()->SystemUser());
    EXPECT_TRUE(session.IsSystemUser());
    EXPECT_EQ(session.CurrentUserName(), u"Administrator");
    EXPECT_EQ(session.GetActingUserName(), u"System");
    EXPECT_EQ(session.GetEffectiveUser(), admin);
    session.LogEvent(lcInformation, 500, 0, u"on behalf");
    session.PopCurrentUser();
    EXPECT_EQ(session.CurrentUser(), admin);
    EXPECT_EQ(session.GetEffectiveUser(), nullptr);
    EXPECT_EQ(ReadEvents(session).back(), "0 500 0 Administrator on behalf");

    // A user without the Administrators role.
    auto* joe = static_cast<THLVUser*>(session.Config()->Users().GetNewObject());
    joe->SetName(u"Joe");
    session.Config()->Users().Add(joe);
    session.SetCurrentUser(joe);
    EXPECT_EQ(EngineErrorOf([&] { session.CheckAdministrator(u"DROP USER x"); }),
              "502 Administrator privileges are required to perform this operation (DROP USER x)");
    THLVDatabaseContainer& sales = session.AddDatabase(u"Sales");
    EXPECT_EQ(EngineErrorOf([&] { session.CheckUserPrivilege(&sales, 6, u"DROP TABLE t"); }),
              "503 The current user does not have the proper privileges to perform this operation (DROP TABLE t)");
    session.SetCurrentUser(admin);
    session.CheckUserPrivilege(&sales, 6, u"DROP TABLE t");
    session.Config()->SetReadOnly(true);
    EXPECT_EQ(EngineErrorOf([&] { session.CheckReadOnly(u"CREATE USER y"); }),
              "403 The configuration HLVConfig is read-only and this operation cannot be performed (CREATE USER y)");
    session.Config()->SetReadOnly(false);
}

TEST(HLVLocalSession, ConfigurationDatabaseOfItsOwnAndCatalogEvents)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TTestSession first(&engine.Engine);
    first.Open(u"My/App", u"One", u"");
    TTestSession second(&engine.Engine);
    second.Open(u"My/App", u"Two", u"");
    // Each session has the Configuration database's files (in memory) in a folder of its own, named through valid
    // identifiers; closing drops them.
    THLVLocalDatabaseManager* configuration = first.ConfigDatabaseManager();
    ASSERT_NE(configuration, nullptr);
    EXPECT_TRUE(configuration->Opened());
    const String folder = dir.Name("My_App/" + std::to_string(first.Handle()) + "/One/Configuration/");
    EXPECT_EQ(configuration->GetDatabasePath(), folder);
    THLVFileManager* memory = configuration->FileManager();
    const String catalogFile = configuration->CatalogManager()->FullFileName();
    EXPECT_TRUE(memory->FileExists(catalogFile));
    EXPECT_EQ(second.ConfigDatabaseManager()->GetDatabasePath(),
              dir.Name("My_App/" + std::to_string(second.Handle()) + "/Two/Configuration/"));
    EXPECT_EQ(first.Config()->TemporaryStore()->Path(), first.Settings().TempTablesPath());
    first.Close();
    EXPECT_FALSE(memory->FileExists(catalogFile));
    EXPECT_FALSE(Exists(dir.Native("My_App")));
    second.Close();

    // The configuration's catalog events open the database around a read or an update of its catalog.
    TTestSession session(&engine.Engine);
    session.Open(u"App", u"Default", u"");
    session.Login(u"Administrator", HLVDefaultAdministratorPassword);
    THLVDatabaseContainer& sales = session.AddDatabase(u"Sales");
    THLVLocalDatabaseManager* manager = session.GetDatabaseManager(&sales);
    session.Config()->DoBeginReadCatalog(&sales);
    EXPECT_TRUE(manager->Opened());
    EXPECT_EQ(sales.Catalog(), manager->Catalog());
    session.Config()->DoEndReadCatalog(&sales);
    EXPECT_FALSE(manager->Opened());
    session.Config()->DoBeginUpdateCatalog(&sales);
    manager->Catalog()->DefaultSchema()->SetDescription(u"changed");
    manager->Catalog()->SetModified(true);
    session.Config()->DoCancelUpdateCatalog(&sales);
    EXPECT_FALSE(manager->Opened());
    EXPECT_EQ(manager->Catalog()->DefaultSchema()->Description(), u"Default Schema");
}

TEST(HLVLocalSession, LogEventsReadBack)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TTestSession session(&engine.Engine);
    session.Open(u"App", u"Default", u"");
    EXPECT_EQ(ErrorCode([&] { session.Login(u"Administrator", u"wrong"); }), "501");
    session.Login(u"Administrator", HLVDefaultAdministratorPassword);
    session.LogEvent(lcError, 41, HLV_ERROR_ROW_MODIFIED, u"modified"); // always a warning
    session.LogErrorEvent(EHLVException(HLV_ERROR_ROW_LOCK, u"locked"), 41); // never logged
    session.LogErrorEvent(std::runtime_error("plain"), 42);
    session.LogEvent(lcInformation, 5, 0, u"CREATE USER \"Ann\" PASSWORD 'Secret'");
    session.Logout();
    EXPECT_EQ(ReadEvents(session),
              (std::vector<std::string>{"2 3 501  Login failed (The user name or password is incorrect)",
                                        "0 3 0 Administrator ", "1 41 1008 Administrator modified",
                                        "2 42 9999 Administrator plain",
                                        "0 5 0 Administrator CREATE USER \"Ann\" PASSWORD '*****'",
                                        "0 4 0 Administrator "}));
    // A category left out of the settings is not written.
    session.Close();
    session.Settings().SetLogCategories(1 << lcError);
    session.Open(u"App", u"Default", u"");
    const size_t before = ReadEvents(session).size();
    session.LogEvent(lcInformation, 5, 0, u"dropped");
    session.LogEvent(lcError, 5, 100, u"kept");
    EXPECT_EQ(ReadEvents(session).size(), before + 1);
}

TEST(HLVLocalSession, TwoProcessesShareOneConfiguration)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TTestSession session(&engine.Engine);
    session.Open(u"Parent", u"Default", u"");
    session.Login(u"Administrator", HLVDefaultAdministratorPassword);
    const pid_t child = hlvtest::ForkChild([&] {
        THLVEngineManager otherEngine;
        otherEngine.Settings().SetConfigPath(UTF8ToString(dir.Path()));
        otherEngine.Open();
        auto* other = new THLVLocalSessionManager(&otherEngine, false);
        other->Open(u"Child", u"Default", u"");
        other->Login(u"Administrator", HLVDefaultAdministratorPassword);
        other->LogEvent(lcInformation, 500, 0, u"from the child");
        other->Close();
        delete other;
        return 0;
    });
    ASSERT_EQ(hlvtest::WaitChild(child), 0);
    const std::vector<std::string> events = ReadEvents(session);
    EXPECT_NE(std::find(events.begin(), events.end(), "0 500 0 Administrator from the child"), events.end());
}

TEST(HLVLocalSession, StatusTexts)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TTestSession session(&engine.Engine);
    session.Open(u"App", u"Default", u"");
    THLVConfig& config = *session.Config();
    THLVUser* joe = static_cast<THLVUser*>(config.Users().GetNewObject());
    joe->SetName(u"Joe");
    config.Users().Add(joe);
    THLVDatabaseContainer& a = session.AddDatabase(u"A");
    THLVDatabaseContainer& b = session.AddDatabase(u"B");
    auto table = hlvtest::NewTable(u"T", false);
    session.Statuses.clear();
    for (int32_t phase = 0; phase <= 3; ++phase)
        session.CreateStatusMessage(phase, joe);
    session.AlterStatusMessage(0, table.get(), u"Adding column X");
    session.AlterStatusMessage(2, table.get(), u"Adding column X");
    session.CompareStatusMessage(2, &a, &b);
    session.GrantPrivilegeStatusMessage(0, &a, u"Select");
    session.GrantRoleStatusMessage(2, joe, config.AdminRole());
    session.CopyFileStatusMessage(2, &a, u"a.txt");
    session.SetStatusMessage(u"backups store");
    session.EnableAllStatusMessage(table.get(), u"defaults");
    session.SaveUpdatesStatusMessage(1, &a);
    session.ExecuteStatusMessage(2, u"statement", true, 1500, true, 3);
    session.ExecuteStatusMessage(2, u"statement", true, 1500, false, 0);
    session.ExecuteStatusMessage(1, u"script", true, 250, false, 0);
    session.ExecuteStatusMessage(0, u"Totals procedure", false, 0, false, 0);
    EXPECT_EQ(session.Statuses,
              (std::vector<String>{u"Creating the user Joe...", u"The creation of the user Joe did not complete",
                                   u"The user Joe was created successfully",
                                   u"Altering the table T - Adding column X...", u"The table T was altered successfully",
                                   u"The database A was compared successfully to the database B",
                                   u"Granting the privilege Select on the database A...",
                                   u"The role Administrators was granted successfully on the user Joe",
                                   u"The file a.txt in the database A was copied successfully",
                                   u"The backups store setting was set successfully",
                                   u"The table T was defaults enabled successfully",
                                   u"The updates save of the database A did not complete",
                                   u"The statement was executed successfully, 3 rows were affected in 1.5 seconds",
                                   u"The statement was executed successfully in 1.5 seconds",
                                   u"The execution of the script did not complete and was stopped at 0.25 seconds",
                                   u"Executing the Totals procedure..."}));
    // Inside a progress operation the family's texts reach nobody; user texts do when one operation runs.
    session.Statuses.clear();
    session.StartProgress();
    session.DropStatusMessage(0, joe);
    session.StatusMessage(u"from a module", true);
    session.EndProgress();
    session.DropStatusMessage(2, joe);
    EXPECT_EQ(session.Statuses, (std::vector<String>{u"from a module", u"The user Joe was dropped successfully"}));
}

// ---- Local database -------------------------------------------------------------------------------------------------

TEST(HLVLocalDatabase, OpenCountsAndTheDatabaseLock)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession first(engine.Engine, u"First");
    THLVLocalDatabaseManager& sales = first.Open();
    EXPECT_TRUE(sales.Opened());
    EXPECT_EQ(ModeOf(dir.Native("Sales")) & 0700, 0700u);
    EXPECT_EQ(ModeOf(dir.Native("Sales/HLVDatabase.HLVCat")), 0600u);
    const std::string warning =
        "1 33 0 Administrator The database path " + dir.Path() + "/Sales was not present on disk and was automatically created";

    // Opens of one session are counted; the last close (or a forced one) closes.
    EXPECT_EQ(&first.Open(), &sales);
    EXPECT_EQ(sales.UseCount(), 2);
    THLVDatabaseManager* reference = &sales;
    first.Session.CloseDatabase(reference);
    EXPECT_EQ(reference, nullptr);
    EXPECT_TRUE(sales.Opened());
    EXPECT_EQ(EngineErrorOf([&] { first.Session.OpenDatabase(u"Nowhere", ltShared); }),
              "401 The database Nowhere does not exist");

    // Another session cannot have it exclusively while this one has it open; once closed it can.
    TSalesSession second(engine.Engine, u"Second");
    EXPECT_EQ(ErrorCode([&] { second.Open(ltExclusive); }), "300");
    EXPECT_FALSE(second.Session.GetDatabaseManager(second.Sales)->Opened());
    sales.Close(true);
    EXPECT_FALSE(sales.Opened());
    THLVLocalDatabaseManager& exclusive = second.Open(ltExclusive);
    EXPECT_EQ(ErrorCode([&] { first.Open(ltShared); }), "300");
    exclusive.Close(false);
    first.Open(ltShared);
    const std::vector<std::string> events = ReadEvents(first.Session);
    EXPECT_NE(std::find_if(events.begin(), events.end(),
                           [](const std::string& AEvent) { return AEvent.rfind("2 33 300 Administrator", 0) == 0; }),
              events.end()); // the refusal was logged
    EXPECT_EQ(std::count(events.begin(), events.end(), warning), 1);
}

TEST(HLVLocalDatabase, CheckConstraintsAndDefaultsAreEvaluated)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    const auto define = [](THLVLocalDatabaseManager& ASales) {
        THLVBaseTable* table = ASales.BeginCreateTable(u"Orders");
        try {
            table->CreateSystemColumns();
            TSalesSession::AddColumn(*table, u"Name", HLV_TYPE_CHAR, 20);
            THLVColumn* amount = TSalesSession::AddColumn(*table, u"Amount", HLV_TYPE_INTEGER);
            amount->SetDefaulted(true);
            amount->DefaultExpr()->SetExpression(u"7 * 6");
            auto* check = static_cast<THLVConstraint*>(table->Constraints().GetNewObject());
            check->SetName(u"Sensible");
            check->SetConstraintType(HLV_CONSTRAINT_CHECK);
            table->Constraints().Add(check);
            check->CheckExpr()->SetExpression(u"Amount > 0 AND UPPER(Name) <> 'BAD'");
            table->CheckForPrimaryKeyConstraint();
            ASales.EndCreateTable(table);
        } catch (...) {
            ASales.CancelCreateTable(table);
            throw;
        }
    };
    const auto insert = [](THLVTableManager& AManager, const char16_t* AName, std::optional<int32_t> AAmount) {
        std::unique_ptr<THLVRowsetRow> row = AManager.GetRowsetManager()->CreateNewRow();
        THLVRowsetRowValues values(AManager.GetRowsetManager(), false);
        values.SetRow(row.get());
        values.Items(1)->SetAsString(AName);
        if (AAmount)
            values.Items(2)->SetAsInteger(*AAmount);
        int32_t number = 0, version = 0, counter = 0;
        AManager.InsertRow(values, number, version, counter, false);
        return values.Items(2)->Null() ? -1 : values.Items(2)->AsInteger();
    };
    {
        TSalesSession session(engine.Engine);
        THLVLocalDatabaseManager& sales = session.Open();
        define(sales);
        THLVTableManager* manager = sales.OpenTableManager(sales.FindSchemaTable(u"Orders"));
        EXPECT_EQ(insert(*manager, u"Ann", 10), 10);
        EXPECT_EQ(insert(*manager, u"Bob", std::nullopt), 42); // the default, then the check passes
        const std::string refused = "1004 The check constraint Sensible for the table Orders has been violated "
                                    "(Check expression evaluated to False)";
        EXPECT_EQ(EngineErrorOf([&] { insert(*manager, u"Cy", -5); }).substr(0, refused.size()), refused);
        EXPECT_EQ(EngineErrorOf([&] { insert(*manager, u"bad", 5); }).substr(0, 4), "1004");
        manager->Write(true);
        EXPECT_EQ(manager->GetRowsetManager()->RowCount(), 2);
        sales.Close(true);
    }
    // Another session reads the stored definition: the condition still holds and the refused rows never arrived.
    TSalesSession again(engine.Engine, u"Again");
    THLVLocalDatabaseManager& sales = again.Open();
    THLVTableManager* manager = sales.OpenTableManager(sales.FindSchemaTable(u"Orders"));
    EXPECT_EQ(manager->GetRowsetManager()->RowCount(), 2);
    EXPECT_EQ(EngineErrorOf([&] { insert(*manager, u"Dee", 0); }).substr(0, 4), "1004");
    EXPECT_EQ(insert(*manager, u"Eve", 1), 1);
    EXPECT_EQ(manager->GetRowsetManager()->RowCount(), 3);
}

TEST(HLVLocalDatabase, TransactionsOverTableLists)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    EXPECT_EQ(EngineErrorOf([&] { sales.Commit(false, false); }),
              "404 Transaction error: This operation cannot be performed without an active transaction on the "
              "database Sales (COMMIT ON Sales)");
    THLVTableManager& t1 = *sales.OpenTableManager(session.Table(u"T1"));
    THLVTableManager& t2 = *sales.OpenTableManager(session.Table(u"T2"));

    sales.StartTransaction({u"T1", u"Unknown", u"t2", u"T1"}, -1);
    EXPECT_TRUE(sales.InTransaction());
    EXPECT_EQ(sales.TransactionTables(),
              (std::vector<THLVBaseTable*>{session.Table(u"T2"), session.Table(u"T1")}));
    EXPECT_EQ(EngineErrorOf([&] { sales.StartTransaction({}, -1); }),
              "404 Transaction error: This operation cannot be performed while the database Sales has an active "
              "transaction (START TRANSACTION ON Sales)");
    TSalesSession::Insert(t1, u"kept", 1);
    TSalesSession::Insert(t2, u"kept", 2);
    sales.Commit(true, true); // keeps the transaction
    EXPECT_TRUE(sales.InTransaction());
    TSalesSession::Insert(t1, u"undone", 3);
    sales.Rollback();
    EXPECT_FALSE(sales.InTransaction());
    EXPECT_TRUE(sales.TransactionTables().empty());
    EXPECT_EQ(t1.GetRowsetManager()->RowCount(), 1);
    EXPECT_EQ(t2.GetRowsetManager()->RowCount(), 1);

    // Every table with an empty list; closing rolls back.
    sales.StartTransaction({}, -1);
    EXPECT_EQ(sales.TransactionTables().size(), 2u);
    TSalesSession::Insert(t2, u"undone", 4);
    sales.Close(true);
    EXPECT_FALSE(sales.InTransaction());
    THLVLocalDatabaseManager& again = session.Open();
    EXPECT_EQ(again.OpenTableManager(session.Table(u"T2"))->GetRowsetManager()->RowCount(), 1);

    // A second process sees the committed rows.
    const pid_t child = hlvtest::ForkChild([&] {
        THLVEngineManager otherEngine;
        otherEngine.Settings().SetConfigPath(UTF8ToString(dir.Path()));
        otherEngine.Open();
        int code = 0;
        {
            TSalesSession other(otherEngine, u"Child");
            THLVLocalDatabaseManager& otherSales = other.Open();
            code = otherSales.OpenTableManager(other.Table(u"T1"))->GetRowsetManager()->RowCount() * 10 +
                   otherSales.OpenTableManager(other.Table(u"T2"))->GetRowsetManager()->RowCount();
        }
        return code;
    });
    EXPECT_EQ(hlvtest::WaitChild(child), 11);
}

// A table opens the tables that its keys tie it to: opening Orders (a foreign key to Parts) opens Parts under a
// shared lock, and opening Parts opens Orders; closing the tables releases every lock.
TEST(HLVLocalDatabase, TablesOpenTheTablesTheirKeysReference)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVConstraint* orderPart = hlvtest::CreatePartsAndOrders(sales);
    THLVBaseTable* orders = orderPart->Table();
    THLVBaseTable* parts = orderPart->TargetTable();
    const auto shared = [](THLVBaseTable* ATable) { return LockStateIncluded(ATable->LockState(), lsSharedLocked); };

    sales.OpenTableManager(orders);
    THLVTableManager* partsManager = sales.FindTableManager(parts);
    ASSERT_NE(partsManager, nullptr);
    EXPECT_TRUE(shared(orders));
    EXPECT_TRUE(shared(parts));
    // The database's own open of Parts is one more use of the same manager.
    const int32_t uses = partsManager->UseCount();
    EXPECT_EQ(sales.OpenTableManager(parts), partsManager);
    EXPECT_GT(partsManager->UseCount(), uses);
    sales.CloseTableManagers();
    EXPECT_FALSE(shared(orders));
    EXPECT_FALSE(shared(parts));
    EXPECT_EQ(sales.TableManagers().Count(), 0);

    // Opening Parts opens Orders, whose foreign key refers to it; the foreign key is checked against the open Parts.
    THLVTableManager* partsAgain = sales.OpenTableManager(parts);
    EXPECT_TRUE(shared(orders));
    const auto insert = [](THLVTableManager& AManager, int32_t AValue) {
        std::unique_ptr<THLVRowsetRow> row = AManager.GetRowsetManager()->CreateNewRow();
        THLVRowsetRowValues values(AManager.GetRowsetManager(), false);
        values.SetRow(row.get());
        values.Items(1)->SetAsInteger(AValue);
        int32_t number = 0, version = 0, counter = 0;
        AManager.InsertRow(values, number, version, counter, false);
    };
    THLVTableManager* ordersAgain = sales.FindTableManager(orders);
    ASSERT_NE(ordersAgain, nullptr);
    EXPECT_EQ(EngineErrorOf([&] { insert(*ordersAgain, 7); }).substr(0, 4), "1004");
    insert(*partsAgain, 7);
    insert(*ordersAgain, 7);
    EXPECT_EQ(ordersAgain->GetRowsetManager()->RowCount(), 1);
    sales.Close(true);
    EXPECT_FALSE(shared(orders));
    EXPECT_FALSE(shared(parts));
}

// Crash-safe commits through a session's database: a writer process commits transactions over T1 and T2 (one row
// in each, even k) and single rows in T1 (odd k), acknowledging each commit; it is killed at a random moment, and a
// new session finds every acknowledged commit, every transaction whole or absent, and files that verify clean.
TEST(HLVLocalDatabase, KilledWriterLeavesWholeCommits)
{
    TTempDir dir;
    {
        TEngine engine(dir.Path());
        TSalesSession session(engine.Engine);
    }
    std::mt19937 random(20261214);
    std::set<int32_t> acked;
    int32_t nextK = 1;
    int rounds = 0, kills = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    // At least five rounds and a few acknowledged commits, within a bound for a very slow machine.
    const auto limit = end + std::chrono::seconds(150);
    while ((std::chrono::steady_clock::now() < end || rounds < 5 || acked.size() <= 5) &&
           std::chrono::steady_clock::now() < limit) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = hlvtest::ForkChild([&] {
            close(fds[0]);
            THLVEngineManager engine;
            engine.Settings().SetConfigPath(UTF8ToString(dir.Path()));
            engine.Open();
            TSalesSession writer(engine, u"Writer");
            THLVLocalDatabaseManager& sales = writer.Open();
            THLVTableManager& t1 = *sales.OpenTableManager(writer.Table(u"T1"));
            THLVTableManager& t2 = *sales.OpenTableManager(writer.Table(u"T2"));
            for (int32_t k = nextK;; ++k) {
                const String name = IntToStr(k);
                if (k % 2 == 0) {
                    sales.StartTransaction({u"T1", u"T2"}, -1);
                    TSalesSession::Insert(t1, name, k);
                    TSalesSession::Insert(t2, name, k);
                    sales.Commit(true, false);
                } else {
                    TSalesSession::Insert(t1, name, k);
                }
                if (write(fds[1], &k, sizeof(k)) != sizeof(k))
                    return 4;
            }
        });
        close(fds[1]);
        const auto readAck = [&](int ATimeout) {
            pollfd poller{fds[0], POLLIN, 0};
            int32_t k = 0;
            if (poll(&poller, 1, ATimeout) <= 0 || read(fds[0], &k, sizeof(k)) != sizeof(k))
                return false;
            acked.insert(k);
            return true;
        };
        // The delay to the kill counts from the writer's first commit (a loaded machine starts processes slowly).
        readAck(20000);
        // Until a few commits are acknowledged each round waits for one more before the kill: on a loaded machine a
        // synced commit can take longer than the random delay, and rounds would end with one commit each.
        if (acked.size() <= 5) {
            const size_t before = acked.size();
            while (acked.size() == before && readAck(20000)) {
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 200));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        kills += WIFSIGNALED(status) ? 1 : 0;
        while (readAck(0)) {
        }
        close(fds[0]);

        TEngine engine(dir.Path());
        TSalesSession reader(engine.Engine, u"Reader");
        THLVLocalDatabaseManager& sales = reader.Open();
        std::map<int32_t, int> inT1, inT2;
        for (const auto& [tableName, found] : {std::pair{u"T1", &inT1}, std::pair{u"T2", &inT2}}) {
            THLVTableManager& manager = *sales.OpenTableManager(reader.Table(tableName));
            THLVRowsetManager& rows = *manager.GetRowsetManager();
            std::unique_ptr<THLVRowsetRow> row = rows.CreateNewRow();
            THLVRowsetRowValues values(&rows, false);
            values.SetRow(row.get());
            for (int32_t number = 1; number <= rows.LastNumber(); ++number) {
                ASSERT_TRUE(manager.GetRowByNumber(number, *row));
                ++(*found)[values.Items(2)->AsInteger()];
            }
            manager.ForEachFile([&](THLVTableFileManager& AFile) {
                bool damaged = false;
                EXPECT_TRUE(AFile.Verify(damaged, false));
                EXPECT_FALSE(damaged) << StringToUTF8(AFile.FullFileName());
            });
        }
        int32_t highest = 0;
        for (const auto& [k, count] : inT1) {
            highest = std::max(highest, k);
            EXPECT_EQ(count, 1) << k;
            EXPECT_EQ(inT2.count(k), k % 2 == 0 ? 1u : 0u) << "commit " << k << " torn";
        }
        for (const auto& [k, count] : inT2)
            EXPECT_TRUE(count == 1 && inT1.count(k) == 1) << "commit " << k << " torn";
        for (const int32_t k : acked)
            EXPECT_EQ(inT1.count(k), 1u) << "acknowledged commit " << k << " lost";
        if (::testing::Test::HasFailure())
            break;
        nextK = highest + 1;
        ++rounds;
    }
    EXPECT_GT(acked.size(), 5u);
    EXPECT_GT(kills, 0);
}

TEST(HLVLocalDatabase, WaitingCallsAndDrop)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager* sales = session.Session.GetDatabaseManager(session.Sales);
    EXPECT_EQ(EngineErrorOf([&] { sales->OpenTable(u"", u"T1", false, false); }),
              "402 The database Sales must be open in order to perform this operation (OPEN TABLE T1)");
    session.Open();
    EXPECT_EQ(ErrorCode([&] { sales->PrepareStatement(u"SELECT 1 FROM Missing"); }), "700");
    // A store that does not exist.
    EXPECT_EQ(ErrorCode([&] { session.Session.OpenStore(u"Backups", ltShared, false); }).substr(0, 3), "401");
    TSalesSession::Insert(*sales->OpenTableManager(session.Table(u"T1")), u"row", 1);
    sales->Close(true);

    // Drop deletes the engine's files only, and the folder only when nothing else is left in it.
    WriteText(dir.Native("Sales/notes.txt"), "mine");
    sales->Drop(false);
    EXPECT_TRUE(Exists(dir.Native("Sales/notes.txt")));
    EXPECT_FALSE(Exists(dir.Native("Sales/HLVDatabase.HLVCat")));
    EXPECT_FALSE(Exists(dir.Native("Sales/T1.HLVTbl")));
    std::remove(dir.Native("Sales/notes.txt").c_str());
    session.Open();
    sales->Close(true);
    sales->Drop(false);
    EXPECT_EQ(ModeOf(dir.Native("Sales")), 0u);
}

TEST(HLVLocalDatabase, TablesAndIndexesThroughTheTrios)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    session.Session.Statuses.clear();

    // CREATE TABLE over files left on disk: they become backup copies and the new table starts empty.
    WriteText(dir.Native("Sales/Orders.HLVTbl"), "left by a crash");
    THLVBaseTable* orders = TSalesSession::CreateTable(sales, u"Orders");
    EXPECT_EQ(sales.LastCreatedTable(), orders);
    EXPECT_EQ(orders->LockSlot(), 3);
    EXPECT_EQ(session.TableNames(), u"T1;T2;Orders;");
    EXPECT_TRUE(Exists(dir.Native("Sales/Orders.HLVTbl.Old")));
    THLVTableManager* manager = sales.OpenTableManager(orders);
    EXPECT_EQ(manager->GetRowsetManager()->RowCount(), 0);
    TSalesSession::Insert(*manager, u"Ann", 10);
    TSalesSession::Insert(*manager, u"Bob", 20);
    manager->Write(true);

    // CREATE INDEX builds it over the stored rows; DROP INDEX takes it out again.
    THLVBaseTable* found = nullptr;
    THLVIndex* byName = sales.BeginCreateIndex(u"orders", found, u"ByName");
    ASSERT_EQ(found, orders);
    auto* nameColumn = static_cast<THLVIndexColumn*>(byName->IndexColumns().GetNewObject());
    byName->IndexColumns().Add(nameColumn);
    nameColumn->SetSourceColumn(orders->Columns().GetColumn(1));
    sales.EndCreateIndex(found, byName, false);
    ASSERT_EQ(orders->Indexes().Count(), 2);
    manager = sales.OpenTableManager(orders);
    manager->CreateNavigators();
    EXPECT_EQ(manager->IndexNavigator(1)->GetRowCount(), 2);
    sales.DropIndex(u"Orders", u"ByName", false);
    EXPECT_EQ(orders->Indexes().Count(), 1);

    // End fails after the table joined the schema (its old files cannot be moved aside): Cancel reads the catalog
    // back, which leaves the file as it was and the table out of the schema. A name already taken fails before.
    const std::string before = cvntest::RunCommand("md5sum < " + dir.Native("Sales/HLVDatabase.HLVCat"));
    WriteText(dir.Native("Sales/Broken.HLVTbl"), "left by a crash");
    ASSERT_EQ(mkdir(dir.Native("Sales/Broken.HLVTbl.Old").c_str(), 0700), 0);
    WriteText(dir.Native("Sales/Broken.HLVTbl.Old/x"), "in the way");
    EXPECT_NE(ErrorCode([&] { TSalesSession::CreateTable(sales, u"Broken"); }), "");
    EXPECT_EQ(sales.FindSchemaTable(u"Broken"), nullptr);
    EXPECT_EQ(ErrorCode([&] { TSalesSession::CreateTable(sales, u"t1"); }), "400");
    EXPECT_EQ(session.TableNames(), u"T1;T2;Orders;");
    EXPECT_EQ(cvntest::RunCommand("md5sum < " + dir.Native("Sales/HLVDatabase.HLVCat")), before);

    // The checks: not open, read-only, in a transaction, no privilege.
    sales.StartTransaction({}, -1);
    EXPECT_EQ(EngineErrorOf([&] { sales.BeginCreateTable(u"X"); }),
              "404 Transaction error: This operation cannot be performed while the database Sales has an active "
              "transaction (CREATE TABLE X)");
    EXPECT_EQ(ErrorCode([&] { sales.DropTable(u"Orders"); }), "404");
    sales.Rollback();
    auto* joe = static_cast<THLVUser*>(session.Session.Config()->Users().GetNewObject());
    joe->SetName(u"Joe");
    session.Session.Config()->Users().Add(joe);
    THLVUser* admin = session.Session.CurrentUser();
    session.Session.SetCurrentUser(joe);
    EXPECT_EQ(EngineErrorOf([&] { sales.BeginCreateTable(u"X"); }),
              "503 The current user does not have the proper privileges to perform this operation (CREATE TABLE X)");
    session.Session.SetCurrentUser(admin);
    session.Sales->SetReadOnly(true);
    EXPECT_EQ(EngineErrorOf([&] { sales.DropTable(u"Orders"); }),
              "403 The database Sales is read-only and this operation cannot be performed (DROP TABLE Orders)");
    session.Sales->SetReadOnly(false);

    // A second process with the same definitions sees the rows.
    sales.CloseTableManagers();
    const pid_t child = hlvtest::ForkChild([&] {
        THLVEngineManager otherEngine;
        otherEngine.Settings().SetConfigPath(UTF8ToString(dir.Path()));
        otherEngine.Open();
        int code = 0;
        {
            TSalesSession other(otherEngine, u"Child");
            THLVLocalDatabaseManager& otherSales = other.Open();
            code = otherSales.OpenTableManager(other.Table(u"Orders"))->GetRowsetManager()->RowCount();
        }
        return code;
    });
    EXPECT_EQ(hlvtest::WaitChild(child), 2);

    sales.DropTable(u"Orders");
    EXPECT_FALSE(Exists(dir.Native("Sales/Orders.HLVTbl")));
    EXPECT_EQ(session.TableNames(), u"T1;T2;");
    sales.Close(true);
    EXPECT_EQ(EngineErrorOf([&] { sales.DropTable(u"T1"); }),
              "402 The database Sales must be open in order to perform this operation (DROP TABLE T1)");
    EXPECT_EQ(session.Session.Statuses,
              (std::vector<String>{u"Creating the table Orders...", u"The table Orders was created successfully",
                                   u"Creating the index ByName...", u"The index ByName was created successfully",
                                   u"Dropping the index ByName...", u"The index ByName was dropped successfully",
                                   u"Creating the table Broken...", u"The creation of the table Broken did not complete",
                                   u"Creating the table t1...", u"The creation of the table t1 did not complete",
                                   u"Dropping the table Orders...", u"The drop of the table Orders did not complete",
                                   u"Dropping the table Orders...", u"The table Orders was dropped successfully"}));
}

namespace {

// The names of a table's triggers in firing order, each followed by ';'.
String TriggerNames(THLVBaseTable& ATable)
{
    String names;
    for (int32_t i = 0; i < ATable.Triggers().Count(); ++i)
        names += ATable.Triggers().GetTrigger(i)->GetName() + u";";
    return names;
}

// A trigger through the CREATE TRIGGER trio; APosition set when given.
void CreateTrigger(THLVLocalDatabaseManager& ADatabase, const String& ATable, const String& AName,
                   std::optional<int32_t> APosition = std::nullopt)
{
    THLVBaseTable* table = nullptr;
    THLVTrigger* trigger = ADatabase.BeginCreateTrigger(ATable, table, AName);
    try {
        trigger->SetActionTime(HLV_TRIGGER_BEFORE);
        trigger->SetActionType(HLV_TRIGGER_INSERT);
        if (APosition) {
            trigger->SetPosition(*APosition);
            trigger->SetPositionChanged(true);
        }
        ADatabase.EndCreateTrigger(table, trigger);
    } catch (...) {
        ADatabase.CancelCreateTrigger(table, trigger);
        throw;
    }
}

int32_t LiveRows(THLVLocalDatabaseManager& ADatabase, const String& ATable)
{
    return ADatabase.OpenTableManager(ADatabase.FindSchemaTable(ATable))->GetRowsetManager()->RowCount();
}

} // namespace

TEST(HLVLocalDatabase, AlterRenameAndEmptyTables)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    TSalesSession::Insert(*sales.OpenTableManager(session.Table(u"T1")), u"a", 1);
    TSalesSession::Insert(*sales.OpenTableManager(session.Table(u"T1")), u"b", 2);
    session.Session.Statuses.clear();

    // RENAME TABLE moves the files and the name; a name in use is refused.
    sales.RenameTable(u"t1", u"Items");
    EXPECT_TRUE(Exists(dir.Native("Sales/Items.HLVTbl")));
    EXPECT_FALSE(Exists(dir.Native("Sales/T1.HLVTbl")));
    EXPECT_EQ(LiveRows(sales, u"Items"), 2);
    EXPECT_EQ(ErrorCode([&] { sales.RenameTable(u"Items", u"t2"); }), "400");
    EXPECT_EQ(ErrorCode([&] { sales.RenameTable(u"Nothing", u"X"); }), "401");

    // ALTER TABLE without a rebuild: the definition changes through the maintenance copy, the rows stay.
    THLVBaseTable* items = sales.BeginAlterTable(u"Items");
    THLVBaseTable* copy = sales.CreateMaintenanceTable(items);
    EXPECT_TRUE(items->Maintaining());
    copy->SetDescription(u"Stock");
    sales.EndAlterTable(items, copy);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(items->Description(), u"Stock");
    EXPECT_EQ(items->GetName(), u"Items");
    EXPECT_FALSE(items->Maintaining());
    EXPECT_EQ(sales.Catalog()->DefaultSchema()->TemporaryTables().Count(), 0);
    EXPECT_EQ(LiveRows(sales, u"Items"), 2);
    // A change that needs the rows rebuilt writes them into new files, which replace the table's (the old ones
    // stay as backup copies).
    items = sales.BeginAlterTable(u"Items");
    copy = sales.CreateMaintenanceTable(items);
    TSalesSession::AddColumn(*copy, u"Extra", HLV_TYPE_INTEGER)->SetOldPosition(-1);
    copy->SetAlterState(AlterStates({asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded}));
    copy->Validate();
    sales.EndAlterTable(items, copy);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(sales.FindSchemaTable(u"Items")->Columns().Count(), 4);
    EXPECT_EQ(LiveRows(sales, u"Items"), 2);
    EXPECT_EQ(sales.Catalog()->DefaultSchema()->TemporaryTables().Count(), 0);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Native("Sales")))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& AName) {
                  return AName.rfind("Maintenance", 0) == 0;
              }), 0) << ::testing::PrintToString(files);
    EXPECT_GT(files.size(), 4u) << ::testing::PrintToString(files);

    // Another session reads the altered catalog.
    {
        TSalesSession other(engine.Engine, u"Other");
        THLVLocalDatabaseManager& otherSales = other.Open();
        ASSERT_NE(otherSales.FindSchemaTable(u"Items"), nullptr);
        EXPECT_EQ(otherSales.FindSchemaTable(u"Items")->Description(), u"Stock");
        EXPECT_EQ(LiveRows(otherSales, u"Items"), 2);
        otherSales.CloseTableManagers();
    }

    // EMPTY TABLE deletes every row; ignoring the constraints needs an administrator.
    sales.EmptyTable(u"Items", false);
    EXPECT_EQ(LiveRows(sales, u"Items"), 0);
    TSalesSession::Insert(*sales.OpenTableManager(session.Table(u"Items")), u"c", 3);
    sales.CloseTableManagers();
    auto* joe = static_cast<THLVUser*>(session.Session.Config()->Users().GetNewObject());
    joe->SetName(u"Joe");
    session.Session.Config()->Users().Add(joe);
    THLVUser* admin = session.Session.CurrentUser();
    session.Session.SetCurrentUser(joe);
    EXPECT_EQ(ErrorCode([&] { sales.EmptyTable(u"Items", true); }), "502");
    EXPECT_EQ(ErrorCode([&] { sales.EmptyTable(u"Items", false); }), "503");
    EXPECT_EQ(ErrorCode([&] { sales.RenameTable(u"Items", u"X"); }), "503");
    session.Session.SetCurrentUser(admin);
    sales.EmptyTable(u"Items", true);
    EXPECT_EQ(LiveRows(sales, u"Items"), 0);
    EXPECT_EQ(session.Session.Statuses,
              (std::vector<String>{u"Renaming the table T1...", u"The table Items was renamed successfully",
                                   u"Renaming the table Items...", u"The rename of the table Items did not complete",
                                   u"Altering the table Items...", u"The table Items was altered successfully",
                                   u"Altering the table Items...", u"Altering rows",
                                   u"The table Items was altered successfully",
                                   u"Emptying the table Items...", u"The table Items was emptied successfully",
                                   u"Emptying the table Items...", u"The empty of the table Items did not complete",
                                   u"Emptying the table Items...", u"The empty of the table Items did not complete",
                                   u"Renaming the table Items...", u"The rename of the table Items did not complete",
                                   u"Emptying the table Items...", u"The table Items was emptied successfully"}));
}

TEST(HLVLocalDatabase, TriggersAndIndexChanges)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    TSalesSession::Insert(*sales.OpenTableManager(session.Table(u"T1")), u"a", 1);
    TSalesSession::Insert(*sales.OpenTableManager(session.Table(u"T1")), u"b", 2);

    // Positions: below 0 goes first, past the end last, none last.
    CreateTrigger(sales, u"T1", u"A");
    CreateTrigger(sales, u"T1", u"B");
    CreateTrigger(sales, u"T1", u"C", -5);
    CreateTrigger(sales, u"T1", u"D", 99);
    THLVBaseTable& t1 = *session.Table(u"T1");
    EXPECT_EQ(TriggerNames(t1), u"C;A;B;D;");
    EXPECT_EQ(t1.Triggers().BeforeInsertTriggers().Count(), 4);
    EXPECT_EQ(ErrorCode([&] { CreateTrigger(sales, u"T1", u"a"); }), "400");
    EXPECT_EQ(TriggerNames(t1), u"C;A;B;D;");
    // The table is held exclusively from Begin to End, and free again after a Cancel.
    THLVBaseTable* held = nullptr;
    THLVTrigger* pending = sales.BeginCreateTrigger(u"T1", held, u"E");
    EXPECT_TRUE(LockStateIncluded(held->LockState(), lsExclusiveLocked));
    sales.CancelCreateTrigger(held, pending);
    EXPECT_FALSE(LockStateIncluded(t1.LockState(), lsExclusiveLocked));

    // ALTER TRIGGER moves it; DROP and RENAME; ENABLE and DISABLE stay in memory.
    THLVBaseTable* table = nullptr;
    THLVTrigger* b = sales.BeginAlterTrigger(u"T1", table, u"B");
    b->SetPosition(0);
    b->SetPositionChanged(true);
    sales.EndAlterTrigger(table, b);
    EXPECT_EQ(TriggerNames(t1), u"B;C;A;D;");
    sales.DropTrigger(u"T1", u"a");
    sales.RenameTrigger(u"T1", u"D", u"Last");
    EXPECT_EQ(ErrorCode([&] { sales.RenameTrigger(u"T1", u"Last", u"b"); }), "400");
    EXPECT_EQ(TriggerNames(t1), u"B;C;Last;");
    sales.DisableTriggers(u"T1");
    sales.EnableTrigger(u"T1", u"C");
    EXPECT_FALSE(t1.Triggers().GetTrigger(0)->Enabled());
    EXPECT_TRUE(t1.Triggers().GetTrigger(1)->Enabled());
    sales.DisableDefaults(u"T1");
    EXPECT_FALSE(t1.DefaultsEnabled());
    {
        TSalesSession other(engine.Engine, u"Other");
        THLVLocalDatabaseManager& otherSales = other.Open();
        EXPECT_EQ(TriggerNames(*otherSales.FindSchemaTable(u"T1")), u"B;C;Last;");
        EXPECT_TRUE(otherSales.FindSchemaTable(u"T1")->Triggers().GetTrigger(0)->Enabled());
        EXPECT_TRUE(otherSales.FindSchemaTable(u"T1")->DefaultsEnabled());
    }

    // A system table's triggers are not altered, dropped or renamed by other users.
    t1.SetSystemObject(true);
    THLVBaseTable* none = nullptr;
    EXPECT_EQ(ErrorCode([&] { sales.BeginAlterTrigger(u"T1", none, u"B"); }),
              ErrorCode([&] { sales.DropTrigger(u"T1", u"B"); }));
    EXPECT_NE(ErrorCode([&] { sales.BeginAlterTrigger(u"T1", none, u"B"); }), "no ");
    EXPECT_NE(ErrorCode([&] { sales.RenameTrigger(u"T1", u"B", u"X"); }), "no ");
    t1.SetSystemObject(false);

    // RENAME INDEX and ALTER INDEX (rebuilt over the stored rows).
    THLVBaseTable* found = nullptr;
    THLVIndex* byName = sales.BeginCreateIndex(u"T1", found, u"ByName");
    auto* nameColumn = static_cast<THLVIndexColumn*>(byName->IndexColumns().GetNewObject());
    byName->IndexColumns().Add(nameColumn);
    nameColumn->SetSourceColumn(found->Columns().GetColumn(1));
    sales.EndCreateIndex(found, byName, false);
    sales.RenameIndex(u"T1", u"ByName", u"Names");
    EXPECT_EQ(t1.Indexes().GetIndex(1)->GetName(), u"Names");
    EXPECT_EQ(ErrorCode([&] { sales.RenameIndex(u"T1", u"Names", u"__PrimaryKey"); }), "400");
    THLVIndex* existing = sales.BeginAlterIndex(u"T1", found, u"names");
    auto* changed = new THLVIndex(session.Session.Config(), sales.Catalog());
    changed->Assign(*existing, true);
    changed->SetDescription(u"by name");
    changed->SetAlterState(AlterStateBit(asRebuildIndex));
    sales.EndAlterIndex(found, existing, changed, false);
    EXPECT_EQ(changed, nullptr);
    EXPECT_EQ(t1.Indexes().GetIndex(1)->Description(), u"by name");
    THLVTableManager* manager = sales.OpenTableManager(&t1);
    manager->CreateNavigators();
    EXPECT_EQ(manager->IndexNavigator(1)->GetRowCount(), 2);
}

namespace {

// A work table's row file held in memory made on disk, as a mapping of its change words makes it.
void MakeWorkTableOnDisk(THLVTableManager& AManager)
{
    auto* file = dynamic_cast<THLVOSFile*>(AManager.GetRowsetManager()->FileStream()->FileObject());
    ASSERT_NE(file, nullptr);
    file->ChangeWord();
    ASSERT_GE(file->Handle(), 0);
}

} // namespace

TEST(HLVLocalDatabase, GrantsAndTemporaryTables)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVUser* joe = session.AddUser(u"Joe");

    // GRANT and REVOKE change the table's privileges and write the catalog file; only administrators may.
    const std::string unchanged = cvntest::RunCommand("md5sum < " + dir.Native("Sales/HLVDatabase.HLVCat"));
    sales.GrantPrivilege(u"Joe", u"t1", otTable, HLV_PRIVILEGE_DELETE);
    EXPECT_TRUE(session.Table(u"T1")->CheckPrivilege(joe, HLV_PRIVILEGE_DELETE));
    EXPECT_NE(cvntest::RunCommand("md5sum < " + dir.Native("Sales/HLVDatabase.HLVCat")), unchanged);
    sales.RevokePrivilege(u"Joe", u"T1", otTable, HLV_PRIVILEGE_ALL);
    EXPECT_FALSE(session.Table(u"T1")->CheckPrivilege(joe, HLV_PRIVILEGE_DELETE));
    EXPECT_EQ(ErrorCode([&] { sales.GrantPrivilege(u"Nobody", u"T1", otTable, 0); }), "401");
    EXPECT_EQ(ErrorCode([&] { sales.GrantPrivilege(u"Joe", u"V", otView, 0); }), "401");
    THLVUser* admin = session.Session.CurrentUser();
    session.Session.SetCurrentUser(joe);
    EXPECT_EQ(ErrorCode([&] { sales.GrantPrivilege(u"Joe", u"T1", otTable, HLV_PRIVILEGE_ALL); }), "502");

    // A temporary table of the session needs no privilege, stays out of the catalog file and goes with DROP.
    const std::string before = cvntest::RunCommand("md5sum < " + dir.Native("Sales/HLVDatabase.HLVCat"));
    THLVBaseTable* scratch = TSalesSession::CreateScratchTable(sales);
    session.Session.SetCurrentUser(admin);
    TSalesSession::Insert(*sales.OpenTableManager(scratch), u"x", 1);
    EXPECT_EQ(cvntest::RunCommand("md5sum < " + dir.Native("Sales/HLVDatabase.HLVCat")), before);
    const String internalName = scratch->InternalName();
    EXPECT_NE(internalName, u"Scratch");
    sales.DropTable(u"scratch");
    EXPECT_EQ(sales.Catalog()->DefaultSchema()->TemporaryTables().Count(), 0);
    // An engine work table gets a name of its own; closing the database drops it with its files.
    THLVBaseTable* work = sales.BeginCreateTemporaryTable(u"Work", false);
    work->CreateSystemColumns();
    TSalesSession::AddColumn(*work, u"Amount", HLV_TYPE_INTEGER);
    work->CheckForPrimaryKeyConstraint();
    sales.EndCreateTemporaryTable(work);
    THLVTableManager* manager = sales.OpenTableManager(work);
    const String rowFile = manager->GetRowsetManager()->FullFileName();
    // Its files stay in memory while small: the row file is made on disk here (a mapping needs it).
    EXPECT_FALSE(Exists(StringToUTF8(rowFile)));
    MakeWorkTableOnDisk(*manager);
    EXPECT_TRUE(Exists(StringToUTF8(rowFile)));
    sales.Close(true);
    EXPECT_EQ(sales.Catalog()->DefaultSchema()->TemporaryTables().Count(), 0);
    EXPECT_FALSE(Exists(StringToUTF8(rowFile)));
}

// Temporary tables of every session of every process go to one folder (/tmp by default): two engines in one process
// give their first sessions the same handle and here open databases of the same name, and processes running side
// by side (ctest -j, a server and a tool) do the same. Their files must never share a name.
TEST(HLVLocalDatabase, TemporaryTableFilesOfSessionsAndProcessesNeverShareAName)
{
    const auto workTable = [](THLVLocalDatabaseManager& ADatabase) {
        THLVBaseTable* work = ADatabase.BeginCreateTemporaryTable(u"Work", false);
        work->CreateSystemColumns();
        TSalesSession::AddColumn(*work, u"Amount", HLV_TYPE_INTEGER);
        work->CheckForPrimaryKeyConstraint();
        ADatabase.EndCreateTemporaryTable(work);
        THLVTableManager* manager = ADatabase.OpenTableManager(work);
        MakeWorkTableOnDisk(*manager);
        return StringToUTF8(manager->GetRowsetManager()->FullFileName());
    };
    TTempDir firstDir, secondDir;
    TEngine firstEngine(firstDir.Path()), secondEngine(secondDir.Path());
    // The fixture gives each engine a work folder of its own: share one, as engines of separate processes do.
    secondEngine.Engine.Close();
    secondEngine.Engine.Settings().SetTempTablesPath(UTF8ToString(firstDir.Path() + "/work"));
    secondEngine.Engine.Open();
    TSalesSession first(firstEngine.Engine), second(secondEngine.Engine);
    ASSERT_EQ(first.Session.Handle(), second.Session.Handle());
    THLVLocalDatabaseManager& firstSales = first.Open();
    THLVLocalDatabaseManager& secondSales = second.Open();
    const std::string firstFile = workTable(firstSales);
    const std::string secondFile = workTable(secondSales);
    const std::string again = workTable(firstSales);
    const std::string folder = firstFile.substr(0, firstFile.rfind('/'));
    EXPECT_EQ(folder, secondFile.substr(0, secondFile.rfind('/')));
    EXPECT_NE(firstFile, secondFile);
    EXPECT_NE(firstFile, again);
    const std::string process = "_P" + std::to_string(getpid()) + "_Sales_";
    for (const std::string& file : {firstFile, secondFile, again}) {
        EXPECT_NE(file.find(process), std::string::npos) << file;
        EXPECT_TRUE(Exists(file)) << file;
    }
    firstSales.Close(true);
    secondSales.Close(true);
    for (const std::string& file : {firstFile, secondFile, again})
        EXPECT_FALSE(Exists(file)) << file;
}

// ---- Local evaluator ------------------------------------------------------------------------------------------------

namespace {

std::unique_ptr<THLVValue> IntegerValue(int32_t AValue)
{
    auto value = std::make_unique<THLVContainedValue>(HLV_CHARSET_UNICODE);
    value->SetDataType(HLV_TYPE_INTEGER);
    value->SetAsInteger(AValue);
    return value;
}

bool NotSupportedError(const std::string& AError)
{
    return AError.rfind("900 The statement ", 0) == 0 &&
           AError.find("is not supported by this engine") != std::string::npos;
}

} // namespace

TEST(HLVLocalEvaluator, EveryOperatorAndKindReachesItsHandlerOrAClearError)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalExprEvaluator evaluator(HLV_CHARSET_UNICODE, &session.Session);
    THLVEvaluatorContext own;
    evaluator.SetContext(&own); // no database: a handler that runs says so
    int32_t handled = 0;
    for (int op = toALTER; op <= toVERIFYTABLE; ++op) {
        for (int32_t kind = 0; kind <= THLVLocalExprEvaluator::ObjectKindCount + 1; ++kind) {
            THLVExprToken token(ttDYNSTATEMENT, static_cast<THLVTokenOperator>(op));
            token.TokenID = kind;
            const std::string error = EngineErrorOf([&] { evaluator.ExecuteStatement(&token); });
            const bool has = evaluator.HasStatementHandler(static_cast<THLVTokenOperator>(op), kind);
            if (has) {
                ++handled;
                // A handler of the database says there is none; one of the configuration refuses the empty
                // statement itself.
                EXPECT_FALSE(NotSupportedError(error)) << op << " " << kind << ": " << error;
            } else {
                EXPECT_TRUE(NotSupportedError(error)) << op << " " << kind << ": " << error;
            }
        }
    }
    // DROP and RENAME of tables, indexes and triggers (6); CREATE, ALTER, DROP and RENAME of databases, users, roles,
    // stores and views (20); CREATE TABLE, CREATE and ALTER INDEX, CREATE and ALTER TEXT INDEX, ALTER TABLE (6); ENABLE
    // and DISABLE of triggers, defaults, generated columns and statement logging (8); SET BACKUPS, FILES and UPDATES
    // STORE, INFORMATION COLLATE and MIGRATOR (5); CREATE and ALTER TRIGGER (2); CREATE, ALTER, DROP and RENAME of
    // procedures and functions (8); FREE CACHED STATEMENTS and PROCEDURES (2); CREATE, ALTER, DROP and RENAME of
    // modules, text filters, word generators and migrators (16); the four GRANT and REVOKE operators, EMPTY TABLE,
    // VERIFY, REPAIR and OPTIMIZE TABLE, MIGRATE and COMPARE DATABASE, whatever the kind (10 x 29); COPY, RENAME and
    // DELETE FILE, BACKUP, RESTORE, IMPORT, EXPORT, PUBLISH, UNPUBLISH, SAVE and LOAD UPDATES, whatever the kind (11 x
    // 29); CREATE, ALTER, DROP, RENAME, RESET, ENABLE and DISABLE of jobs (7); DISCONNECT and REMOVE SERVER SESSION,
    // whatever the kind (2 x 29), and RESET SERVER SESSION STATISTICS (1).
    EXPECT_EQ(handled, 6 + 20 + 6 + 8 + 5 + 2 + 8 + 2 + 16 +
                           (10 + 11 + 2) * (THLVLocalExprEvaluator::ObjectKindCount + 2) + 7 + 1);
    THLVExprToken drop(ttDYNSTATEMENT, toDROP);
    drop.TokenID = okServerSessionStatistics;
    EXPECT_EQ(EngineErrorOf([&] { evaluator.ExecuteStatement(&drop); }),
              "900 The statement DROP (object kind 18) is not supported by this engine");
}

TEST(HLVLocalEvaluator, StatementsRunAgainstTheCurrentDatabaseAndFailuresAreLogged)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVLocalExprEvaluator evaluator(HLV_CHARSET_UNICODE, &session.Session);
    THLVEvaluatorContext own;
    own.SetDatabaseManager(&sales);
    evaluator.SetContext(&own);
    const auto run = [&](std::u16string_view AText) {
        parsetest::TParsed parsed = parsetest::ParseStatement(AText);
        ASSERT_FALSE(parsed.Failed) << parsed.Error;
        evaluator.ExecuteStatement(parsed.Tree.get());
    };
    TSalesSession::CreateTable(sales, u"Orders");
    CreateTrigger(sales, u"Orders", u"Audit");
    run(u"RENAME TABLE Orders TO Sales");
    run(u"RENAME TRIGGER Audit ON Sales TO Check1");
    EXPECT_EQ(TriggerNames(*sales.FindSchemaTable(u"Sales")), u"Check1;");
    run(u"DROP TRIGGER Check1 FROM Sales");
    run(u"DROP TABLE Sales");
    EXPECT_EQ(session.TableNames(), u"T1;T2;");
    // A failing handler logs its function code and passes the error on.
    EXPECT_EQ(ErrorCode([&] { run(u"DROP TABLE Nothing"); }), "401");
    EXPECT_EQ(ReadEvents(session.Session).back(),
              "2 122 401 Administrator The table Nothing does not exist in the database Sales");
}

TEST(HLVLocalEvaluator, ContextsAndTheValueStack)
{
    THLVLocalExprEvaluator evaluator(HLV_CHARSET_UNICODE, nullptr);
    THLVEvaluatorContext outer;
    outer.RetryAfterException = false;
    evaluator.SetContext(&outer);
    // A pushed context is a copy: what the inner work changes stays there.
    THLVEvaluatorContext* previous = evaluator.PushContext(*evaluator.Context());
    EXPECT_EQ(previous, &outer);
    evaluator.Context()->RetryAfterException = true;
    evaluator.Context()->Aborted = true;
    THLVEvaluatorContext* inner = evaluator.PushContext(*evaluator.Context());
    EXPECT_TRUE(evaluator.Context()->Aborted);
    evaluator.Context()->Aborted = false;
    evaluator.PopContext(inner);
    EXPECT_TRUE(evaluator.Context()->Aborted);
    evaluator.PopContext(previous);
    EXPECT_EQ(evaluator.Context(), &outer);
    EXPECT_FALSE(outer.RetryAfterException);
    EXPECT_FALSE(outer.Aborted);

    // Each recursion level has the declaration's value to itself.
    THLVExprToken variable(ttVARIABLE, toNONE);
    variable.Value = IntegerValue(1);
    evaluator.PushValue(&variable);
    EXPECT_EQ(variable.Value, nullptr);
    variable.Value = IntegerValue(2);
    evaluator.PushValue(&variable);
    variable.Value = IntegerValue(3);
    EXPECT_EQ(evaluator.ValueStackCount(), 2);
    evaluator.PopValue(&variable);
    EXPECT_EQ(variable.Value->AsInteger(), 2);
    evaluator.PopValue(&variable);
    EXPECT_EQ(variable.Value->AsInteger(), 1);
    evaluator.PopValue(&variable); // an empty stack leaves the value alone
    EXPECT_EQ(variable.Value->AsInteger(), 1);

    // Control statements: the hook sees each one and its failure; a stop ends the body without running it.
    std::vector<std::string> seen;
    outer.OnNotification = [&](THLVExprToken* AToken, const std::exception* AException) {
        seen.push_back(std::string(AException != nullptr ? "failed " : "") + std::to_string(AToken->TokenOperator));
    };
    THLVExprToken abort(ttCONTROL, toABORT);
    EXPECT_EQ(evaluator.ExecuteControl(&abort), nullptr);
    EXPECT_TRUE(evaluator.Context()->Aborted);
    THLVTokenTree call(new THLVExprToken(ttCONTROL, toCALL));
    call->AddArgument(new THLVExprToken(ttPROCREF, toNONE));
    EXPECT_NE(EngineErrorOf([&] { evaluator.ExecuteControl(call.get()); }), "no error");
    EXPECT_EQ(seen, (std::vector<std::string>{std::to_string(toABORT), std::to_string(toCALL),
                                              "failed " + std::to_string(toCALL)}));
    outer.EvaluationState = esStop;
    EXPECT_EQ(evaluator.ExecuteControl(&abort), nullptr);
    EXPECT_EQ(seen.size(), 4u);
}

TEST(HLVLocalEvaluator, SessionFunctionsAnswerFromTheContextAndTheSession)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVLocalExprEvaluator evaluator(HLV_CHARSET_UNICODE, &session.Session);
    THLVEvaluatorContext own;
    own.SetDatabaseManager(&sales);
    evaluator.SetContext(&own);
    const auto answer = [&](THLVTokenOperator AOperator, int32_t AType) {
        THLVExprToken token(ttFUNCREF, AOperator);
        token.SetDataType(AType);
        if (AType == HLV_TYPE_CHAR)
            token.SetLength(256);
        if (AType == HLV_TYPE_DECIMAL) {
            token.SetLength(10);
            token.SetScale(2);
        }
        evaluator.Evaluate(&token);
        return token.Value->Null() ? std::string("NULL") : StringToUTF8(token.Value->AsString());
    };
    EXPECT_EQ(answer(toCURUSER, HLV_TYPE_CHAR), "Administrator");
    EXPECT_EQ(answer(toCURDATABASE, HLV_TYPE_CHAR), "Sales");
    EXPECT_EQ(answer(toCURSESSIONID, HLV_TYPE_INTEGER), std::to_string(session.Session.Handle()));
    EXPECT_EQ(answer(toCURVERSION, HLV_TYPE_DECIMAL), "2.36");
    EXPECT_EQ(answer(toCURCOMPUTER, HLV_TYPE_CHAR), StringToUTF8(THLVEnvironment::ComputerName()));
    EXPECT_EQ(answer(toERRORCODE, HLV_TYPE_INTEGER), "0");
    EXPECT_EQ(answer(toERRORMSG, HLV_TYPE_CHAR), "");
    own.CurException = std::make_shared<EHLVException>(1005, u"Cannot lock the row");
    EXPECT_EQ(answer(toERRORCODE, HLV_TYPE_INTEGER), "1005");
    EXPECT_EQ(answer(toERRORMSG, HLV_TYPE_CHAR), "Cannot lock the row");
    EXPECT_EQ(answer(toABORTED, HLV_TYPE_BOOLEAN), "FALSE");
    own.Aborted = true;
    EXPECT_EQ(answer(toABORTED, HLV_TYPE_BOOLEAN), "TRUE");
    EXPECT_EQ(answer(toINTRANS, HLV_TYPE_BOOLEAN), "FALSE");
    sales.StartTransaction({}, -1);
    EXPECT_EQ(answer(toINTRANS, HLV_TYPE_BOOLEAN), "TRUE");
    sales.Rollback();
    own.OperationType = toDeleteRow;
    EXPECT_EQ(answer(toOPERATION, HLV_TYPE_CHAR), "Delete");
    own.LoadingUpdates = true;
    EXPECT_EQ(answer(toLOADINGUPDATES, HLV_TYPE_BOOLEAN), "TRUE");
}

// ---- Local cursors --------------------------------------------------------------------------------------------------

TEST(HLVLocalCursor, ChangesNavigationAndASecondCursor)
{
    TSalesTable table;
    THLVTableManager* manager = table.Manager;
    THLVLocalCursor cursor(manager, u"First", false, false);
    THLVLocalCursor other(manager, u"Second", false, false);

    // An empty table: no current row, both flags set.
    cursor.First();
    EXPECT_TRUE(cursor.BoF());
    EXPECT_TRUE(cursor.EoF());
    EXPECT_EQ(cursor.RowNumber(), 0);
    for (const auto& [name, amount] : {std::pair{u"Ann", 10}, {u"Bob", 20}, {u"Cy", 30}, {u"Dee", 40}})
        InsertThrough(cursor, name, amount);
    EXPECT_EQ(cursor.RowCount(), 4);
    EXPECT_EQ(CursorRows(cursor), "Ann=10;Bob=20;Cy=30;Dee=40;");

    // The other cursor stands on Bob; after this cursor's changes its next move re-synchronises first.
    other.First();
    other.Next();
    std::unique_ptr<THLVCursorRow> row = cursor.CreateRow(false);
    cursor.SetRowNumber(3);
    cursor.GetCurrentRow(*row, true);
    EXPECT_EQ(row->Values().Items(1)->AsString(), u"Cy");
    row->Values().Items(2)->SetAsInteger(33);
    EXPECT_TRUE(cursor.Update(*row));
    cursor.SetRowNumber(1);
    cursor.GetCurrentRow(*row, true);
    EXPECT_TRUE(cursor.Delete(*row));
    EXPECT_EQ(cursor.RowNumber(), 2); // the next row became current
    other.Next();
    std::unique_ptr<THLVCursorRow> seen = other.CreateRow(false);
    other.ReadCurrentRow(*seen);
    EXPECT_EQ(seen->Values().Items(1)->AsString(), u"Cy");
    EXPECT_EQ(seen->Values().Items(2)->AsInteger(), 33);
    EXPECT_EQ(CursorRows(other), "Bob=20;Cy=33;Dee=40;");
    EXPECT_EQ(other.RowCount(), 3);

    // Cancel forgets the changes; a change through a read-only cursor is refused.
    cursor.First();
    cursor.GetCurrentRow(*row, true);
    row->Values().Items(2)->SetAsInteger(99);
    cursor.Cancel(*row);
    EXPECT_FALSE(row->Values().Modified());
    THLVLocalCursor readOnly(manager, u"Reader", true, false);
    readOnly.First();
    readOnly.GetCurrentRow(*row, false);
    EXPECT_EQ(EngineErrorOf([&] { readOnly.Delete(*row); }).substr(0, 4), "1000");

    // Locate by values (a row scan: T1 has no index on Name).
    std::unique_ptr<THLVMappedCursorColumns> columns = cursor.GetColumnsForNames(u"Name");
    THLVContainedCursorColumnValues values(columns.get());
    values.Items(0)->SetAsString(u"dee");
    EXPECT_FALSE(cursor.Locate(*columns, values, 0, false));
    EXPECT_TRUE(cursor.Locate(*columns, values, 0, true));
    cursor.ReadCurrentRow(*row);
    EXPECT_EQ(row->Values().Items(1)->AsString(), u"Dee");

    // A batch writes its rows at its end; the plain cursor refuses what needs an active index.
    cursor.BeginUpdate();
    InsertThrough(cursor, u"Eve", 50);
    InsertThrough(cursor, u"Fay", 60);
    cursor.EndUpdate();
    EXPECT_EQ(other.RowCount(), 5);
    THLVContainedCursorKeyValues key(&cursor);
    EXPECT_EQ(EngineErrorOf([&] { cursor.Find(key, false, false); }).substr(0, 4), "1000");
    EXPECT_EQ(EngineErrorOf([&] { cursor.CancelRange(); }).substr(0, 4), "1000");

    // Reset runs once.
    cursor.Reset();
    cursor.Reset();
}

TEST(HLVLocalCursor, RowLocksByProtocol)
{
    TSalesTable table;
    auto& session = table.Session.Session;
    session.SetRowLockRetries(1);
    session.SetRowLockWait(1);
    THLVTableManager* manager = table.Manager;
    THLVLocalCursor first(manager, u"First", false, false);
    THLVLocalCursor second(manager, u"Second", false, false);
    InsertThrough(first, u"Ann", 10);
    std::unique_ptr<THLVCursorRow> mine = first.CreateRow(false);
    std::unique_ptr<THLVCursorRow> theirs = second.CreateRow(false);

    // Pessimistic: reading for editing locks the row against the other cursor until Cancel (or Update).
    session.SetRowLockProtocol(rpPessimistic);
    first.First();
    second.First();
    first.GetCurrentRow(*mine, true);
    EXPECT_EQ(EngineErrorOf([&] { second.GetCurrentRow(*theirs, true); }).substr(0, 4), "1005");
    first.Cancel(*mine);
    second.GetCurrentRow(*theirs, true);
    second.Cancel(*theirs);
    // An explicit lock stays until UnlockRow or UnlockAllRows.
    first.LockRow(*mine, 0, 0);
    EXPECT_TRUE(first.RowLocked());
    EXPECT_EQ(EngineErrorOf([&] { second.LockRow(*theirs, 0, 0); }).substr(0, 4), "1005");
    first.UnlockAllRows();
    EXPECT_FALSE(first.RowLocked());

    // Optimistic: no lock is taken; a row changed since it was read is refused with 1008.
    session.SetRowLockProtocol(rpOptimistic);
    session.SetDetectRowChanges(true);
    first.GetCurrentRow(*mine, true);
    second.GetCurrentRow(*theirs, true);
    theirs->Values().Items(2)->SetAsInteger(11);
    EXPECT_TRUE(second.Update(*theirs));
    mine->Values().Items(2)->SetAsInteger(12);
    EXPECT_EQ(EngineErrorOf([&] { first.Update(*mine); }).substr(0, 4), "1008");
    EXPECT_EQ(CursorRows(first), "Ann=11;");
}

TEST(HLVLocalCursor, FiltersHideRowsAndFollowChanges)
{
    TSalesTable table;
    THLVTableManager* manager = table.Manager;
    THLVLocalCursor cursor(manager, u"Filtered", false, false);
    THLVLocalCursor writer(manager, u"Writer", false, false);
    for (int32_t i = 1; i <= 8; ++i)
        InsertThrough(writer, (u"R" + IntegerToStr(i)).c_str(), i * 10);

    const int32_t big = cursor.CreateFilter(u"Amount > 30 AND Name <> 'R7'", false, false, false);
    const int32_t even = cursor.CreateFilter(u"Amount <> 50", false, false, false);
    EXPECT_EQ(EngineErrorOf([&] { cursor.CreateFilter(u"Nothing > 1", false, false, false); }).substr(0, 4),
              "1001");
    EXPECT_FALSE(cursor.GetFiltersInEffect());
    cursor.ActivateFilter(big);
    EXPECT_TRUE(cursor.GetFiltersInEffect());
    EXPECT_EQ(cursor.RowCount(), 4);
    EXPECT_EQ(CursorRows(cursor), "R4=40;R5=50;R6=60;R8=80;");
    cursor.ActivateFilter(even);
    EXPECT_EQ(CursorRows(cursor), "R4=40;R6=60;R8=80;");
    EXPECT_EQ(cursor.TotalRowCount(), 8);

    // A row inserted through the filtered cursor that fails the filters is stored but hidden; a constrained
    // cursor refuses it.
    InsertThrough(cursor, u"Low", 2);
    EXPECT_EQ(cursor.RowCount(), 3);
    EXPECT_EQ(cursor.TotalRowCount(), 9);
    cursor.SetConstrained(true);
    std::unique_ptr<THLVCursorRow> row = cursor.CreateRow(false);
    cursor.InitializeRow(*row);
    row->Values().Items(1)->SetAsString(u"Low2");
    row->Values().Items(2)->SetAsInteger(3);
    EXPECT_EQ(EngineErrorOf([&] { cursor.Insert(*row); }),
              "1009 The cursor is constrained and this row violates the current cursor constraint condition(s)");
    cursor.SetConstrained(false);

    // Another cursor's change is seen once the table's counter moved: the filters are evaluated again.
    writer.SetRowNumber(2);
    writer.GetCurrentRow(*row, true);
    row->Values().Items(2)->SetAsInteger(100);
    EXPECT_TRUE(writer.Update(*row));
    EXPECT_EQ(CursorRows(cursor), "R2=100;R4=40;R6=60;R8=80;");

    // Static: the visible rows are frozen; another cursor's new row does not appear until it ends.
    cursor.SetStatic(true);
    InsertThrough(writer, u"New", 200);
    EXPECT_FALSE(cursor.CheckForChanges(false));
    EXPECT_EQ(cursor.RowCount(), 4);
    cursor.SetStatic(false);
    EXPECT_EQ(cursor.RowCount(), 5);

    // Deactivated and dropped filters show the rows again.
    cursor.DeactivateFilter(even);
    EXPECT_EQ(cursor.RowCount(), 6);
    cursor.DropFilter(big);
    EXPECT_FALSE(cursor.GetFiltersInEffect());
    EXPECT_EQ(cursor.RowCount(), 10);
    EXPECT_EQ(EngineErrorOf([&] { cursor.ActivateFilter(big); }).substr(0, 4), "1001");

    // A second layer: its filters narrow the rows of the layer below; the filter operations reach only its own.
    const int32_t below = cursor.CreateFilter(u"Amount < 100", false, false, false);
    cursor.ActivateFilter(below);
    EXPECT_EQ(cursor.RowCount(), 8);
    cursor.PushFilterLayer();
    EXPECT_EQ(cursor.FilterLayerCount(), 2);
    const int32_t upper = cursor.CreateFilter(u"Name LIKE 'R%'", false, false, false);
    cursor.ActivateFilter(upper);
    EXPECT_EQ(cursor.RowCount(), 7);
    EXPECT_EQ(CursorRows(cursor), "R1=10;R3=30;R4=40;R5=50;R6=60;R7=70;R8=80;");
    EXPECT_EQ(EngineErrorOf([&] { cursor.DeactivateFilter(below); }).substr(0, 4), "1001");
    cursor.DeactivateFilter(upper);
    EXPECT_EQ(cursor.RowCount(), 8);
    cursor.ActivateFilter(upper);
    cursor.DropFilter(upper);
    EXPECT_EQ(cursor.RowCount(), 8);
    // Filters made and dropped again and again (as a prepared statement's executions do) take the same slot: the
    // list does not grow with them.
    for (int32_t i = 0; i < 3; ++i) {
        const int32_t again = cursor.CreateFilter(u"Amount > 5", false, false, false);
        EXPECT_EQ(again, upper);
        cursor.ActivateFilter(again);
        EXPECT_EQ(cursor.RowCount(), 7);
        cursor.DropFilter(again);
    }
    EXPECT_EQ(cursor.RowCount(), 8);
}

TEST(HLVLocalCursor, IndexPathsAnswerLikeRowByRowEvaluation)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    std::mt19937 random(6301);
    // The same rows in two tables: one with ascending indexes on Amount and Name, one with descending ones.
    std::vector<std::pair<std::optional<String>, std::optional<int32_t>>> rows;
    for (int32_t i = 0; i < 200; ++i) {
        std::optional<String> name;
        if (random() % 10 != 0) {
            name = String();
            for (uint32_t n = 1 + random() % 3; n > 0; --n)
                *name += static_cast<char16_t>(u'a' + random() % 3);
        }
        std::optional<int32_t> amount;
        if (random() % 10 != 0)
            amount = static_cast<int32_t>(random() % 41) - 20;
        rows.emplace_back(name, amount);
    }
    for (const auto& [tableName, descending] : {std::pair{u"Up", false}, {u"Down", true}}) {
        THLVBaseTable* table = TSalesSession::CreateTable(sales, tableName);
        {
            THLVLocalCursor writer(sales.OpenTableManager(table), u"Writer", false, false);
            std::unique_ptr<THLVCursorRow> row = writer.CreateRow(false);
            writer.BeginUpdate();
            for (const auto& [name, amount] : rows) {
                writer.InitializeRow(*row);
                if (name)
                    row->Values().Items(1)->SetAsString(*name);
                if (amount)
                    row->Values().Items(2)->SetAsInteger(*amount);
                ASSERT_TRUE(writer.Insert(*row));
            }
            writer.EndUpdate();
        }
        for (int32_t position : {2, 1}) {
            THLVBaseTable* found = nullptr;
            THLVIndex* index = sales.BeginCreateIndex(tableName, found, position == 2 ? u"ByAmount" : u"ByName");
            auto* indexColumn = static_cast<THLVIndexColumn*>(index->IndexColumns().GetNewObject());
            index->IndexColumns().Add(indexColumn);
            indexColumn->SetSourceColumn(table->Columns().GetColumn(position));
            indexColumn->SetDescending(descending);
            sales.EndCreateIndex(found, index, false);
        }
    }
    const auto visible = [](THLVLocalCursor& ACursor) {
        std::vector<int32_t> numbers;
        for (ACursor.First(); !ACursor.EoF(); ACursor.Next())
            numbers.push_back(ACursor.RowNumber());
        return numbers;
    };
    const auto number = [&] { return std::to_string(static_cast<int32_t>(random() % 45) - 22); };
    const auto text = [&] {
        std::string value;
        for (uint32_t n = 1 + random() % 2; n > 0; --n)
            value += static_cast<char>('a' + random() % 3);
        return value;
    };
    for (int32_t round = 0; round < 3; ++round) {
        const std::vector<std::string> conditions = {
            "Amount = " + number(), "Amount < " + number(), "Amount <= " + number(), "Amount > " + number(),
            "Amount >= " + number(), "Amount <> " + number(), number() + " < Amount",
            "Amount BETWEEN " + number() + " AND " + number(), "Amount IN (" + number() + ", " + number() + ")",
            "Amount IS NULL", "Amount IS NOT NULL", "Name LIKE '" + text() + "%'", "Name = '" + text() + "'",
            "Name > '" + text() + "'", "Amount > " + number() + " AND Amount < " + number(),
            "Amount < " + number() + " OR Name LIKE '" + text() + "%'"};
        for (const char16_t* tableName : {u"Up", u"Down"}) {
            THLVTableManager* manager = sales.OpenTableManager(sales.FindSchemaTable(tableName));
            for (const std::string& condition : conditions) {
                THLVLocalCursor indexed(manager, u"Indexed", true, false);
                THLVLocalCursor scanned(manager, u"Scanned", true, false);
                scanned.UseIndexes = false;
                const int32_t first = indexed.CreateFilter(UTF8ToString(condition), false, false, false);
                const int32_t second = scanned.CreateFilter(UTF8ToString(condition), false, false, false);
                indexed.ActivateFilter(first);
                scanned.ActivateFilter(second);
                EXPECT_EQ(indexed.FilterAccess(first).rfind(u"INDEX", 0) == 0 ||
                              indexed.FilterAccess(first).rfind(u"(INDEX", 0) == 0,
                          true)
                    << condition << " " << StringToUTF8(indexed.FilterAccess(first));
                EXPECT_EQ(scanned.FilterAccess(second), u"ROWS");
                EXPECT_EQ(visible(indexed), visible(scanned)) << StringToUTF8(tableName) << ": " << condition;
                EXPECT_EQ(indexed.RowCount(), scanned.RowCount()) << condition;
                // The estimate of a single predicate counts keys, NULL keys included where a bound is open, so it
                // lies within a tenth of the table of the exact count (the rows' NULLs are about that many).
                const int32_t estimate = indexed.EstimateFilterCount(first);
                const bool compound = condition.find(" OR ") != std::string::npos ||
                                      (condition.find(" AND ") != std::string::npos &&
                                       condition.find("BETWEEN") == std::string::npos);
                if (!compound)
                    EXPECT_LE(std::abs(estimate - scanned.RowCount()), 20)
                        << StringToUTF8(tableName) << ": " << condition << " estimated " << estimate;
                else
                    EXPECT_EQ(estimate, -1) << condition;
            }
        }
    }
}

// CREATE INDEX on a table whose files hold no rows yet: the index file's header grows with each index.
TEST(HLVLocalDatabase, TwoIndexesOnANewEmptyTable)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVBaseTable* table = TSalesSession::CreateTable(sales, u"Fresh");
    for (int32_t position : {2, 1}) {
        THLVBaseTable* found = nullptr;
        THLVIndex* index = sales.BeginCreateIndex(u"Fresh", found, position == 2 ? u"ByAmount" : u"ByName");
        auto* indexColumn = static_cast<THLVIndexColumn*>(index->IndexColumns().GetNewObject());
        index->IndexColumns().Add(indexColumn);
        indexColumn->SetSourceColumn(table->Columns().GetColumn(position));
        sales.EndCreateIndex(found, index, false);
    }
    THLVLocalCursor cursor(sales.OpenTableManager(table), u"Reader", false, false);
    InsertThrough(cursor, u"Ann", 1);
    EXPECT_EQ(cursor.RowCount(), 1);
    for (int32_t index = 0; index < 2; ++index)
        EXPECT_EQ(cursor.TableManager()->IndexNavigator(index)->GetRowCount(), 1);
}

// The Sales database of a session opened over a file layer that can be made to fail.
struct TFaultySales {
    // The file layer is initialized before the database manager takes it.
    TFaultySales()
        : Engine(Dir.Path()), Session(Engine.Engine),
          Sales((Files.Initialize(), Session.Sales), &Files, &Session.Session, true)
    {
        Sales.Open(ltShared);
    }
    TTempDir Dir;
    TEngine Engine;
    TSalesSession Session;
    THLVFaultOSFileManager Files;
    THLVLocalDatabaseManager Sales;
};

// ALTER TABLE with a rebuild swaps the copy's files in for the table's. The copy's files reach the disk before the
// swap, and a failure anywhere between the first rename and the catalog's commit leaves the table as it was.
TEST(HLVLocalDatabase, AlterSwapIsSyncedAndAllOrNothing)
{
    TFaultySales faulty;
    TTempDir& dir = faulty.Dir;
    THLVFaultInjector& faults = faulty.Files.Injector();
    THLVLocalDatabaseManager& sales = faulty.Sales;
    {
        THLVLocalCursor cursor(sales.OpenTableManager(sales.FindSchemaTable(u"T1")), u"Writer", false, false);
        InsertThrough(cursor, u"Ann", 1);
        InsertThrough(cursor, u"Bob", 2);
    }
    sales.CloseTableManagers();
    const auto rows = [&] {
        std::string text;
        {
            THLVLocalCursor cursor(sales.OpenTableManager(sales.FindSchemaTable(u"T1")), u"Reader", false, false);
            text = CursorRows(cursor);
        }
        sales.CloseTableManagers();
        return text;
    };
    const auto fileNames = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Native("Sales")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = fileNames();
    const int32_t columns = sales.FindSchemaTable(u"T1")->Columns().Count();
    // Adds a column, which rebuilds the rows into the copy's files; AArm runs just before the end.
    const auto alter = [&](const std::function<void()>& AArm) {
        THLVBaseTable* table = sales.BeginAlterTable(u"T1");
        THLVBaseTable* copy = sales.CreateMaintenanceTable(table);
        TSalesSession::AddColumn(*copy, u"Extra", HLV_TYPE_INTEGER)->SetOldPosition(-1);
        copy->SetAlterState(AlterStates({asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded}));
        copy->SetAlterBackupFiles(false);
        copy->Validate();
        AArm();
        try {
            sales.EndAlterTable(table, copy);
        } catch (...) {
            faults.Disarm();
            throw;
        }
        faults.Disarm();
    };

    // The text of the failure an action raises ("no error" when it raises none).
    const auto failure = [](const std::function<void()>& AAction) -> std::string {
        try {
            AAction();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    };

    // The catalog cannot be written after the swap: the old files come back and the copy's go.
    faults.SetFileFilter(u"HLVDatabase.HLVCat");
    EXPECT_NE(failure([&] { alter([&] { faults.Arm(fkFailWrite, 1); }); }), "no error");
    EXPECT_EQ(fileNames(), before);
    EXPECT_EQ(sales.FindSchemaTable(u"T1")->Columns().Count(), columns);
    EXPECT_EQ(sales.Catalog()->DefaultSchema()->TemporaryTables().Count(), 0);
    EXPECT_EQ(rows(), "Ann=1;Bob=2;");

    // The swap itself fails half-way (a stale BLOB backup copy cannot go once the row file has moved aside): the row
    // file comes back.
    const THLVEngineManagerSettings& settings = faulty.Engine.Engine.Settings();
    const std::string blocked = "T1" + StringToUTF8(settings.BlobExtension() + settings.CopyExtension());
    std::filesystem::create_directories(dir.Native("Sales/" + blocked + "/inside"));
    EXPECT_NE(failure([&] { alter([] {}); }), "no error");
    std::filesystem::remove_all(dir.Native("Sales/" + blocked));
    EXPECT_EQ(fileNames(), before);
    EXPECT_EQ(sales.FindSchemaTable(u"T1")->Columns().Count(), columns);
    EXPECT_EQ(rows(), "Ann=1;Bob=2;");

    // A sync of the copy's files that fails stops the alteration before the swap.
    faults.SetFileFilter(u"Maintenance");
    EXPECT_NE(failure([&] { alter([&] { faults.Arm(fkFailSync, 1); }); }), "no error");
    EXPECT_EQ(fileNames(), before);
    EXPECT_EQ(rows(), "Ann=1;Bob=2;");

    // The alteration that succeeds has synced the copy's files before they took the table's names.
    alter([&] { faults.Arm(fkNone, 0); });
    EXPECT_GT(faults.Syncs(), 0);
    faults.SetFileFilter(u"");
    EXPECT_EQ(fileNames(), before);
    EXPECT_EQ(sales.FindSchemaTable(u"T1")->Columns().Count(), columns + 1);
    EXPECT_EQ(rows(), "Ann=1;Bob=2;");
    sales.Close(true);
}

// Row changes need the current user's privilege on the table: without INSERT a row is refused with 503, a grant lets
// it in, and a revoke takes the right away at once.
TEST(HLVLocalDatabase, RowChangesNeedTheUsersPrivilege)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    THLVUser* joe = session.AddUser(u"Joe");
    THLVUser* admin = session.Session.CurrentUser();
    THLVBaseTable* table = session.Table(u"T1");
    const auto asJoe = [&](const std::function<void()>& AAction) {
        session.Session.SetCurrentUser(joe);
        try {
            AAction();
        } catch (...) {
            session.Session.SetCurrentUser(admin);
            throw;
        }
        session.Session.SetCurrentUser(admin);
    };
    THLVLocalCursor cursor(sales.OpenTableManager(table), u"Writer", false, false);
    asJoe([&] {
        EXPECT_EQ(EngineErrorOf([&] { InsertThrough(cursor, u"Ann", 1); }),
                  "503 The current user does not have the proper privileges to perform this operation (INSERT)");
    });
    sales.GrantPrivilege(u"Joe", u"T1", otTable, HLV_PRIVILEGE_INSERT);
    asJoe([&] { InsertThrough(cursor, u"Ann", 1); });
    sales.RevokePrivilege(u"Joe", u"T1", otTable, HLV_PRIVILEGE_INSERT);
    asJoe([&] { EXPECT_EQ(ErrorCode([&] { InsertThrough(cursor, u"Bob", 2); }), "503"); });
    EXPECT_EQ(CursorRows(cursor), "Ann=1;");

    // UPDATE and DELETE are checked the same way, before the row is touched.
    THLVTableManager& manager = *cursor.TableManager();
    std::unique_ptr<THLVRowsetRow> row = manager.GetRowsetManager()->CreateNewRow();
    ASSERT_TRUE(manager.GetRowByNumber(1, *row));
    THLVRowsetRowValues values(manager.GetRowsetManager(), false);
    values.SetRow(row.get());
    values.Items(2)->SetAsInteger(5);
    int32_t counter = row->UpdateCounter();
    asJoe([&] {
        EXPECT_EQ(EngineErrorOf([&] { manager.Update(&cursor, values, 1, row->Version(), counter); }),
                  "503 The current user does not have the proper privileges to perform this operation (UPDATE)");
        EXPECT_EQ(EngineErrorOf([&] { manager.Delete(&cursor, values, 1, row->Version(), counter); }),
                  "503 The current user does not have the proper privileges to perform this operation (DELETE)");
    });
    EXPECT_EQ(CursorRows(cursor), "Ann=1;");
}

// An identity restart that needs no rebuild is written into the table's own row file: when the catalog cannot be
// written afterwards, the counter is set back, and the next row continues the old numbering. A session's temporary
// table that is altered stays a temporary table of the session.
TEST(HLVLocalDatabase, FailedAlterationsLeaveIdentitiesAndTemporaryTablesAsTheyWere)
{
    TFaultySales faulty;
    THLVFaultInjector& faults = faulty.Files.Injector();
    THLVLocalDatabaseManager& sales = faulty.Sales;
    THLVBaseTable* numbered = sales.BeginCreateTable(u"Numbered");
    numbered->CreateSystemColumns();
    TSalesSession::AddColumn(*numbered, u"Name", HLV_TYPE_CHAR, 20);
    THLVColumn* number = TSalesSession::AddColumn(*numbered, u"Number", HLV_TYPE_INTEGER);
    number->SetIdentity(true);
    number->SetSeedValue(100);
    numbered->CheckForPrimaryKeyConstraint();
    sales.EndCreateTable(numbered);
    const auto insert = [&](const char16_t* AName) {
        {
            THLVLocalCursor cursor(sales.OpenTableManager(sales.FindSchemaTable(u"Numbered")), u"Writer", false,
                                   false);
            InsertThrough(cursor, AName, 0);
        }
        sales.CloseTableManagers();
    };
    const auto rows = [&] {
        std::string text;
        {
            THLVLocalCursor cursor(sales.OpenTableManager(sales.FindSchemaTable(u"Numbered")), u"Reader", false,
                                   false);
            text = CursorRows(cursor);
        }
        sales.CloseTableManagers();
        return text;
    };
    const auto restart = [&] {
        THLVBaseTable* table = sales.BeginAlterTable(u"Numbered");
        THLVBaseTable* copy = sales.CreateMaintenanceTable(table);
        copy->Columns().GetColumn(2)->SetAlterRestartIdentity(true);
        copy->SetAlterState(AlterStates({asIdentityColumnsAltered}));
        sales.EndAlterTable(table, copy);
    };
    insert(u"Ann");
    insert(u"Bob");
    ASSERT_EQ(rows(), "Ann=101;Bob=102;");

    faults.SetFileFilter(u"HLVDatabase.HLVCat");
    faults.Arm(fkFailWrite, 1);
    EXPECT_ANY_THROW(restart());
    faults.Disarm();
    faults.SetFileFilter(u"");
    EXPECT_EQ(sales.Catalog()->DefaultSchema()->TemporaryTables().Count(), 0);
    insert(u"Cy");
    EXPECT_EQ(rows(), "Ann=101;Bob=102;Cy=103;");
    restart();
    insert(u"Dee");
    EXPECT_EQ(rows(), "Ann=101;Bob=102;Cy=103;Dee=101;");

    // ALTER TABLE of a session's temporary table, with a rebuild: it keeps its rows and is still the session's
    // (found by its name, dropped with its files).
    THLVBaseTable* scratch = TSalesSession::CreateScratchTable(sales);
    {
        THLVLocalCursor cursor(sales.OpenTableManager(scratch), u"Writer", false, false);
        InsertThrough(cursor, u"x", 1);
    }
    sales.CloseTableManagers();
    THLVBaseTable* table = sales.BeginAlterTable(u"Scratch");
    ASSERT_EQ(table, scratch);
    THLVBaseTable* copy = sales.CreateMaintenanceTable(table);
    TSalesSession::AddColumn(*copy, u"Extra", HLV_TYPE_INTEGER)->SetOldPosition(-1);
    copy->SetAlterState(AlterStates({asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded}));
    copy->SetAlterBackupFiles(false);
    sales.EndAlterTable(table, copy);
    EXPECT_TRUE(scratch->TemporaryForSession());
    EXPECT_FALSE(scratch->Maintenance());
    EXPECT_EQ(scratch->Columns().Count(), 4);
    EXPECT_EQ(sales.FindSchemaTable(u"Scratch"), nullptr);
    std::string rowFile;
    {
        THLVLocalCursor cursor(sales.OpenTableManager(scratch), u"Reader", false, false);
        EXPECT_EQ(CursorRows(cursor), "x=1;");
        rowFile = StringToUTF8(cursor.TableManager()->GetRowsetManager()->FullFileName());
    }
    EXPECT_TRUE(Exists(rowFile));
    sales.DropTable(u"scratch");
    EXPECT_EQ(sales.Catalog()->DefaultSchema()->TemporaryTables().Count(), 0);
    EXPECT_FALSE(Exists(rowFile));
    sales.Close(true);
}

// EMPTY TABLE with its row checks holds the table's transaction lock from the listing of the rows to the commit (no
// other writer gets in between) and locks every row before deleting it: a row another session holds stops it until
// that session lets go.
TEST(HLVLocalDatabase, EmptyTableKeepsOtherWritersOutUntilItsCommit)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession a(engine.Engine, u"A");
    TSalesSession b(engine.Engine, u"B");
    a.Session.SetRowLockRetries(400);
    a.Session.SetRowLockWait(50);
    THLVLocalDatabaseManager& salesA = a.Open();
    THLVLocalDatabaseManager& salesB = b.Open();
    THLVTableManager& t1b = *salesB.OpenTableManager(b.Table(u"T1"));
    for (int32_t i = 1; i <= 5; ++i)
        TSalesSession::Insert(t1b, u"row" + IntegerToStr(i), i);
    THLVBaseObject cursorB;
    ASSERT_TRUE(t1b.LockRowInternal(&cursorB, 5, false));

    std::string emptied = "running";
    std::thread emptier([&] { emptied = EngineErrorOf([&] { salesA.EmptyTable(u"T1", false); }); });
    // While EMPTY TABLE waits for row 5, no other session can start writing T1.
    bool keptOut = false;
    for (int tries = 0; tries < 1000 && !keptOut; ++tries) {
        keptOut = EngineErrorOf([&] { salesB.StartTransaction({u"T1"}, 0); }) != "no error";
        if (!keptOut) {
            salesB.Rollback();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(keptOut);
    const auto rowsSeen = [&] {
        t1b.CheckForChanges(false);
        return t1b.GetRowsetManager()->RowCount();
    };
    EXPECT_EQ(rowsSeen(), 5);
    EXPECT_TRUE(t1b.UnlockRowInternal(5));
    emptier.join();
    EXPECT_EQ(emptied, "no error");
    EXPECT_EQ(rowsSeen(), 0);
    // The commit left neither the table's nor any row's lock behind.
    salesB.StartTransaction({u"T1"}, 0);
    TSalesSession::Insert(t1b, u"after", 6);
    salesB.Commit(true, false);
    EXPECT_TRUE(t1b.LockRowInternal(&cursorB, 1, false));
    EXPECT_TRUE(t1b.UnlockRowInternal(1));
    salesA.CloseTableManagers();
    salesB.CloseTableManagers();
}

