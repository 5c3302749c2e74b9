// The SQL engine back-end (engine type 0) in-process: each pooled context has an engine session of its own, two
// contexts at once are two sessions, and after the requests no engine session stays connected in the pool.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "tests/cvntestutil.h"

#include "dbaccess/cvnhlvdb.h"
#include "dbaccess/cvndbmgr.h"
#include "hlv/components/hlvcomps.h"
#include "hlv/components/hlvcomps_database.h"
#include "hlv/components/hlvcomps_engine.h"
#include "hlv/components/hlvcomps_session.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/modules/hlvmodule.h"
#include "net/cvnhttpcommon.h"

using cvntest::U8;
using namespace hlv;

namespace {

// The privilege hooks are empty, so databases and datasets can be registered here without any
// privilege bookkeeping behind them.
class THLVManager : public TCVNDatabaseManager {
public:
    void ReferenceGrantedPrivilege(std::u16string_view) override {}
    void DereferenceGrantedPrivilege(std::u16string_view) override {}
};

// The engine's session components that are connected.
int ConnectedSessions()
{
    // Walks the session slots of the default engine instance and reads the count afresh on each
    // pass. Nothing here locks the instance, so call it only while no other thread opens or closes
    // sessions.
    THLVEngineInstance& instance = DefaultEngine().Instance();
    int count = 0;
    for (int32_t i = 0; i < instance.GetSessionCount(); ++i)
        if (instance.GetSession(i)->Connected())
            ++count;
    return count;
}

class HLVBackEnd : public ::testing::Test {
protected:
    std::string Dir;
    std::unique_ptr<TCVNHLVEngineScope> Engine;
    std::unique_ptr<THLVManager> Manager;

    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the string must be writable and holds the
        // real path afterwards.
        std::string pattern = "/tmp/cvnhlvdbXXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
        // The scope must exist before the first session is used, and both of its folders lie below
        // Dir so that TearDown removes them with the tree.
        Engine = std::make_unique<TCVNHLVEngineScope>(UTF8ToString(Dir + "/engine"), UTF8ToString(Dir + "/temp"));
        {
            // The inner block ends the setup session before a test takes its baseline count.
            // Destruction runs in reverse, so both database components go before the session they
            // point to.
            THLVSession admin;
            admin.SetSessionName(u"Setup");
            admin.SetLoginUser(u"Administrator");
            admin.SetLoginPassword(HLVDefaultAdministratorPassword);
            THLVDatabase config(&admin);
            config.SetDatabaseName(u"Config");
            config.SetDatabase(u"Configuration");
            config.Execute(u"CREATE DATABASE Shop PATH '" + UTF8ToString(Dir) + u"/Shop'");
            THLVDatabase shop(&admin);
            shop.SetDatabaseName(u"Shop");
            shop.SetDatabase(u"Shop");
            shop.Execute(u"CREATE TABLE Items (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20))");
            for (int i = 1; i <= 3; ++i)
                shop.Execute(u"INSERT INTO Items VALUES (" + IntToStr(i) + u", 'item " + IntToStr(i) + u"')");
            // The view is created after the table but sorts before it by name, which lets the
            // table list test tell sorted order from creation order.
            shop.Execute(u"CREATE VIEW Cheap AS SELECT ID FROM Items WHERE ID < 3");
        }
        Manager = std::make_unique<THLVManager>();
        TCVNObjectProperties settings(TCVNDatabase::PropertiesBuckets);
        settings.SetValue(u"DatabaseName", Variant(String(u"Shop")));
        settings.SetValue(u"LoginUser", Variant(String(u"Administrator")));
        settings.SetValue(u"LoginPassword", Variant(String(HLVDefaultAdministratorPassword)));
        Manager->AddDatabase(u"Shop", u"", etHalvex, settings);
        Manager->AddDataSet(u"Shop", u"Items", u"", false);
        // ORDER BY fixes the row order, without which comparing the whole JSON text would not be
        // reliable.
        Manager->AddDataSetCommand(u"Shop", u"Items", u"Select", u"", u"SELECT ID, Name FROM Items ORDER BY ID", false);
    }
    void TearDown() override
    {
        // The manager goes first because its pooled contexts hold engine sessions; the files are
        // removed only once the engine scope has ended.
        Manager.reset();
        Engine.reset();
        cvntest::RemoveTree(Dir);
    }

    // Parameters and writer are local to each call, so threads calling this together share only
    // the manager.
    std::string Rows()
    {
        TCVNHTTPParameters parameters;
        TCVNJSONWriter writer(dtfRaw, 3, true);
        Manager->GetDataSetRows(u"Shop", u"Items", &parameters, nullptr, writer);
        return U8(writer.Output());
    }
};

} // namespace

TEST_F(HLVBackEnd, TwoContextsAtOnceAreTwoSessionsAndNoneStaysOpenAfterRequests)
{
    // Later counts are compared with these baselines, not with zero, so sessions that already
    // exist do not disturb the result.
    const int before = ConnectedSessions();
    const int32_t serverBefore = DefaultEngine().Instance().GetServerConnectedSessionCount();
    // Both contexts are taken before either is put back, so the pool cannot hand out the same one
    // twice.
    std::unique_ptr<TCVNDatabaseContext> a = Manager->GetDatabaseContext(u"Shop", nullptr);
    std::unique_ptr<TCVNDatabaseContext> b = Manager->GetDatabaseContext(u"Shop", nullptr);
    a->Connect();
    b->Connect();
    // The cast to a reference throws std::bad_cast if the manager made a context for another
    // engine type, which fails the test at once.
    auto& sessionA = dynamic_cast<TCVNHLVDatabaseContext&>(*a).Session();
    auto& sessionB = dynamic_cast<TCVNHLVDatabaseContext&>(*b).Session();
    EXPECT_NE(U8(sessionA.SessionName()), U8(sessionB.SessionName()));
    EXPECT_EQ(U8(sessionA.SessionName()).rfind("Shop_", 0), 0u);
    EXPECT_EQ(ConnectedSessions(), before + 2);
    a->Disconnect();
    b->Disconnect();
    Manager->PutDatabaseContext(a);
    Manager->PutDatabaseContext(b);
    EXPECT_EQ(ConnectedSessions(), before);

    // Tables and views in one sorted list, through the session's own operation.
    TStringArray tables;
    // This context is a temporary that is never put back; it is destroyed at the end of the
    // statement, before sessions are counted again.
    Manager->GetDatabaseContext(u"Shop", nullptr)->GetTableNames(tables);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(U8(tables[0]), "Cheap");
    EXPECT_EQ(U8(tables[1]), "Items");

    // Requests from several threads at once, then none of their sessions is left connected.
    const std::string expected =
        "{\"Rows\":[{\"ID\":1,\"Name\":\"item 1\"},{\"ID\":2,\"Name\":\"item 2\"},{\"ID\":3,\"Name\":\"item 3\"}]}";
    // Four threads make two requests each, so up to eight mismatches may be counted at once; the
    // expectation itself stays on the main thread.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2; ++i)
                if (Rows() != expected)
                    ++wrong;
        });
    // All threads must be joined before the counter and the session counts are read, otherwise a
    // request still running would be counted as a session left open.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(ConnectedSessions(), before);
    EXPECT_EQ(DefaultEngine().Instance().GetServerConnectedSessionCount(), serverBefore);
}

// The server's module folders hold for the engine while its scope lasts, and no longer.
TEST(HLVBackEndScope, ModuleFoldersRestrictCreateModuleWhileTheScopeLasts)
{
    std::string pattern = "/tmp/cvnhlvmodXXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    std::filesystem::create_directories(dir + "/mods");
    std::filesystem::create_directories(dir + "/other");
    // The file really exists, so a refusal cannot come from a missing path. The message is checked
    // below to tell the folder rule from a failure to load this plain text as a library.
    std::ofstream(dir + "/other/ext.so") << "not a library";
    const std::vector<String> before = THLVModules::AllowedFolders();
    {
        // Only "mods" is allowed; the module below lies in its sibling "other".
        TCVNHLVEngineScope engine(UTF8ToString(dir + "/engine"), UTF8ToString(dir + "/temp"),
                                  {UTF8ToString(dir + "/mods")});
        THLVSession admin;
        admin.SetSessionName(u"Modules");
        admin.SetLoginUser(u"Administrator");
        admin.SetLoginPassword(HLVDefaultAdministratorPassword);
        THLVDatabase config(&admin);
        config.SetDatabaseName(u"Config");
        config.SetDatabase(u"Configuration");
        // Stays empty if the statement succeeds, and then the search below finds nothing and the
        // test fails.
        std::string message;
        try {
            config.Execute(u"CREATE MODULE Ext PATH '" + UTF8ToString(dir) + u"/other/ext.so'");
        } catch (const std::exception& e) {
            message = e.what();
        }
        EXPECT_NE(message.find("outside the folders modules may be loaded from"), std::string::npos) << message;
    }
    // The scope has ended with the block above, so the list must be back to what it was before.
    EXPECT_EQ(THLVModules::AllowedFolders(), before);
    cvntest::RemoveTree(dir);
}
