// Database definitions in the registries as the server wires them: the three dataset record layouts, masked JSON,
// which changes make a new version, privilege references of databases, datasets and commands, the update error and
// the logged-command entry that the web server's session writes.
#include <gtest/gtest.h>

#include "dbaccess/cvndbmgr.h"
#include "serverregistries.h"
#include "webserver/cvnsessionmgr.h"

using namespace registrytest;

// Apart from the other test files of this program, which may share its translation unit.
namespace dbmgrtest {

namespace {

// GoogleTest builds a new fixture object for each test, so every test starts from the same
// registries and settings and may change or remove definitions without affecting another. The
// tests reach the definitions in two ways: through the live dataset that Customers() returns, or
// through a version taken with BeginVersionUse and given back with EndVersionUse.
class CVNDatabases : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The privileges must exist before the commands are set up, because assigning an unknown
        // privilege name raises the update error.
        for (const char16_t* name : {u"ReadOrders", u"WriteOrders", u"Admin"})
            R.Privileges.AddPrivilege(name, u"");
        // The settings hold one secret inside a longer value and one that is a value of its own,
        // so masking has to work on part of a string and on a whole property.
        Settings.SetValue(u"ConnectionString", Variant(u"Driver=SQLite3;Database=orders.db;PWD=s3cret"));
        Settings.SetValue(u"Password", Variant(u"hunter2"));
        R.Databases.AddDatabase(u"Orders", u"Order entry", etADO, Settings);
        R.Databases.AddDataSet(u"Orders", u"Customers", u"All customers", true);
        R.Databases.AddDataSetCommand(u"Orders", u"Customers", u"Select", u"", u"SELECT * FROM customers", false);
        R.Databases.AddDataSetCommand(u"Orders", u"Customers", u"Update", u"Change", u"UPDATE customers", true);
        // This takes the single reference to WriteOrders that the reference test starts from.
        R.Databases.SetDataSetCommandPrivileges(u"Orders", u"Customers", u"Update", u"WriteOrders");
        // Export is not one of the four fixed commands, so it shows whether a layout can hold
        // commands of any name.
        R.Databases.AddDataSetCommand(u"Orders", u"Customers", u"Export", u"Not in old files", u"COPY", false);
    }

    int32_t Refs(std::u16string_view AName) { return R.Privileges.GetInstanceRefCount(AName); }

    // Gives the registry's own dataset, not the copy in a version, so the pointer is good only
    // while the dataset stays in the registry. The casts are unchecked and rely on the registry
    // holding databases that hold datasets.
    TCVNDataSet* Customers()
    {
        auto* database = static_cast<TCVNDatabase*>(R.Databases.Instances().Get(u"Orders"));
        return static_cast<TCVNDataSet*>(database->DataSetsLocked().Get(u"Customers"));
    }

    TServerRegistries R;
    // A member rather than a local, so that a test can change one setting and pass the rest on as
    // SetUp stored them.
    TCVNObjectProperties Settings{TCVNDatabase::PropertiesBuckets};
};

} // namespace

TEST_F(CVNDatabases, DataSetRecordsHaveThreeLayouts)
{
    // A dataset with no commands, named "D", description "x", LocalizeDateTimes true.
    TCVNDataSets sets(&R.Databases);
    // This container is separate from the one in the Orders database, so the bare dataset never
    // becomes part of a registered definition.
    auto* bare = static_cast<TCVNDataSet*>(sets.Add(u"D"));
    bare->Update(u"x", true);
    const std::string frame = StringHex(u"D") + " " + StringHex(u"x");
    // Nine bytes: a four-byte zero length for each of the two strings and one byte for the
    // boolean.
    const std::string emptyRecord = "00 00 00 00 00 00 00 00 00"; // two empty strings and false
    const std::string fixed = emptyRecord + " " + emptyRecord + " " + emptyRecord + " " + emptyRecord;
    // After the name and description, the three layouts take 4 + 1 + 36 = 41 bytes, 1 + 36 = 37
    // bytes and 1 + 4 = 5 bytes. The 36 bytes are four empty records of nine, written even though
    // the dataset has no commands.
    struct {
        int64_t Version;
        std::string Bytes;
    } layouts[] = {
        {30000, frame + " " + StringHex(u"") + " 01 " + fixed}, // the extra string, then the fixed records
        {30050, frame + " 01 " + fixed},                        // the fixed records
        {30100, frame + " 01 00 00 00 00"},                     // the commands container
    };
    for (const auto& layout : layouts)
        EXPECT_EQ(StreamHex([&](TCVNStream& S) { bare->SaveToStream(S, TCVNObjectVersion(layout.Version)); }),
                  layout.Bytes)
            << layout.Version;

    // The Select record holds its privilege first, the other three their SQL first; only the four fixed commands
    // with SQL survive an old layout.
    TCVNDataSet* customers = Customers();
    // With a privilege on Select, its record holds two different non-empty strings, so a swap of
    // privilege and SQL would show in the bytes.
    customers->SetCommandPrivileges(u"Select", u"ReadOrders");
    for (const int64_t version : {30000LL, 30050LL, 30100LL}) {
        SCOPED_TRACE(version);
        TCVNMemoryStream stream;
        customers->SaveToStream(stream, TCVNObjectVersion(version));
        // Both old layouts hold the same run of records: Select first, Update third, and empty
        // records in the second and fourth places. They differ only in what comes before, which is
        // why the run is searched for instead of comparing the whole stream.
        if (version < 30100) {
            const std::string hex = StreamHex([&](TCVNStream& S) { stream.SaveToStream(S); });
            const std::string select = StringHex(u"ReadOrders") + " " + StringHex(u"SELECT * FROM customers") + " 00";
            const std::string update = StringHex(u"UPDATE customers") + " " + StringHex(u"WriteOrders") + " 01";
            EXPECT_NE(hex.find(select + " " + emptyRecord + " " + update + " " + emptyRecord), std::string::npos);
        }
        // Writing left the position at the end, so it has to go back to the start before the
        // dataset can be read.
        stream.SetPosition(0);
        TCVNDataSets loaded(&R.Databases);
        // SaveToStream writes the name first, but LoadFromStream starts after it: the container
        // needs the name to create the item that then loads the rest.
        const String name = stream.ReadString();
        loaded.Add(name)->LoadFromStream(stream, TCVNObjectVersion(version));
        // The reader must use up exactly what was written. Bytes left over would mean that it took
        // the stream for another layout, and would shift whatever follows a dataset in a longer
        // stream.
        EXPECT_EQ(stream.Position(), stream.Size());
        TCVNJSONWriter writer(dtfRaw, 3, true);
        loaded.SaveToJSON(writer);
        const std::string json = U8(writer.Output());
        // Export comes back only from 30100 on, where the commands container replaces the fixed
        // records.
        EXPECT_EQ(json.find("Export") != std::string::npos, version >= 30100) << json;
        EXPECT_NE(json.find("{\"Name\":\"Select\",\"Description\":\"\",\"SQL\":\"SELECT * FROM customers\","
                            "\"Logged\":false,\"Privilege\":\"ReadOrders\"}"),
                  std::string::npos)
            << json;
        // The comparison starts at the SQL because the fixed records have no place for a
        // description, so "Change" does not come back from the two older layouts.
        EXPECT_NE(json.find("\"SQL\":\"UPDATE customers\",\"Logged\":true,\"Privilege\":\"WriteOrders\""),
                  std::string::npos)
            << json;
    }
}

TEST_F(CVNDatabases, TheJSONFormMasksTheConnectionSecrets)
{
    const std::string json = RegistryJSON(R.Databases);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the JSON begins with this text. Inside the connection string only the value after PWD=
    // is masked; the driver and the database stay readable.
    EXPECT_EQ(json.rfind("{\"Databases\":[{\"Name\":\"Orders\",\"Description\":\"Order entry\",\"EngineType\":2,"
                         "\"Properties\":{\"ConnectionString\":\"Driver=SQLite3;Database=orders.db;PWD=********\","
                         "\"Password\":\"********\"},\"Privilege\":\"\",\"DataSets\":[{\"Name\":\"Customers\","
                         "\"Description\":\"All customers\",\"LocalizeDateTimes\":true,\"Commands\":[",
                         0),
              0u)
        << json;
    // The check above covers only the beginning of the JSON, so the whole text is searched for
    // both secrets.
    EXPECT_EQ(json.find("hunter2"), std::string::npos);
    EXPECT_EQ(json.find("s3cret"), std::string::npos);
}

TEST_F(CVNDatabases, AnUpdateWithTheMaskedSettingsKeepsTheStoredSecretsOnlyForTheSameConnection)
{
    // The client sends back what it was shown, with another database file: the stored secrets would go with it.
    TCVNObjectProperties shown(TCVNDatabase::PropertiesBuckets);
    // Only the database file differs from the stored settings, orders.db against sales.db; both
    // secrets come back as masks.
    shown.SetValue(u"ConnectionString", Variant(u"Driver=SQLite3;Database=sales.db;PWD=********"));
    shown.SetValue(u"Password", Variant(u"********"));
    EXPECT_EQ(ErrorOf([&] { R.Databases.UpdateDatabase(u"Orders", u"Order entry", etADO, shown); }),
              "Error updating the database Orders (the password must be given again)");
    // The same settings keep them.
    shown.SetValue(u"ConnectionString", Variant(u"Driver=SQLite3;Database=orders.db;PWD=********"));
    // The description changes in the same call, which shows that it does not count as a different
    // connection. The stored values read below also prove that the refused update left them alone.
    R.Databases.UpdateDatabase(u"Orders", u"Order entry, renamed", etADO, shown);
    TCVNObjectInstanceVersion* version = R.Databases.BeginVersionUse(u"Orders");
    // The secrets are read from a version because the JSON form would show only masks. The
    // reference belongs to that version and must not be used after EndVersionUse.
    const TCVNObjectProperties& stored = static_cast<TCVNDatabaseVersion*>(version)->Properties();
    EXPECT_EQ(stored.GetValue(u"ConnectionString").AsString(), u"Driver=SQLite3;Database=orders.db;PWD=s3cret");
    EXPECT_EQ(stored.GetValue(u"Password").AsString(), u"hunter2");
    R.Databases.EndVersionUse(version);
    // Secrets that are given replace the stored ones, with any other setting.
    shown.SetValue(u"ConnectionString", Variant(u"Driver=SQLite3;Database=sales.db;PWD=other"));
    shown.SetValue(u"Password", Variant(u"new-secret"));
    R.Databases.UpdateDatabase(u"Orders", u"Order entry", etADO, shown);
    // The version has to be taken again, since the update replaced the one read before.
    version = R.Databases.BeginVersionUse(u"Orders");
    EXPECT_EQ(static_cast<TCVNDatabaseVersion*>(version)->Properties().GetValue(u"Password").AsString(),
              u"new-secret");
    R.Databases.EndVersionUse(version);
}

TEST_F(CVNDatabases, WhichChangesMakeANewVersionAndWhatAVersionInUseKeeps)
{
    TCVNObjectInstanceVersion* inUse = R.Databases.BeginVersionUse(u"Orders");
    auto* snapshot = static_cast<TCVNDatabaseVersion*>(inUse);
    EXPECT_EQ(snapshot->EngineType(), etADO);
    EXPECT_EQ(snapshot->Properties().GetValue(u"Password").AsString(), u"hunter2");
    // The lookup ignores case. The three commands are Select, Update and Export from SetUp.
    EXPECT_EQ(snapshot->GetDataSet(u"customers")->Commands().Count(), 3);
    R.Databases.EndVersionUse(inUse);

    // Ends the use at once and returns the pointer, which mainly serves to compare identities: the
    // same address before and after a change means that no new version was made.
    auto current = [&] {
        TCVNObjectInstanceVersion* version = R.Databases.BeginVersionUse(u"Orders");
        R.Databases.EndVersionUse(version);
        return version;
    };
    // The cases run in order and build on each other, each differing from the state left by the
    // one before. The rename comes last because the earlier cases look the dataset up as
    // Customers.
    struct {
        const char* Change;
        std::function<void()> Apply;
        bool NewVersion;
    } changes[] = {
        {"description only", [&] { R.Databases.UpdateDatabase(u"Orders", u"Orders!", etADO, Settings); }, false},
        {"a property",
         [&] {
             // Settings keeps the timeout afterwards, so in the next case the engine is the only
             // difference.
             Settings.SetValue(u"Timeout", Variant(int32_t(5)));
             R.Databases.UpdateDatabase(u"Orders", u"Orders!", etADO, Settings);
         },
         true},
        {"the engine", [&] { R.Databases.UpdateDatabase(u"Orders", u"Orders!", etHalvex, Settings); }, true},
        {"a command's privilege",
         [&] { R.Databases.SetDataSetCommandPrivileges(u"Orders", u"Customers", u"Select", u"ReadOrders"); }, true},
        {"an unchanged command",
         [&] {
             R.Databases.UpdateDataSetCommand(u"Orders", u"Customers", u"Export", u"Not in old files", u"COPY",
                                              false);
         },
         false},
        {"a changed command",
         [&] { R.Databases.UpdateDataSetCommand(u"Orders", u"Customers", u"Export", u"", u"COPY 2", false); }, true},
        {"an unchanged dataset",
         [&] { R.Databases.UpdateDataSet(u"Orders", u"Customers", u"All customers", true); }, false},
        {"a renamed dataset", [&] { R.Databases.RenameDataSet(u"Orders", u"Customers", u"Clients"); }, true},
    };
    for (const auto& change : changes) {
        TCVNObjectInstanceVersion* before = current();
        // A request holds the current version while the definition changes.
        TCVNObjectInstanceVersion* held = R.Databases.BeginVersionUse(u"Orders");
        // Besides giving a count to compare, holding the old version keeps it alive during the
        // change. Its address therefore cannot be reused for a new version, which would make the
        // two pointers look equal.
        const int dataSetsBefore = static_cast<TCVNDatabaseVersion*>(held)->DataSets().Count();
        change.Apply();
        TCVNObjectInstanceVersion* after = current();
        EXPECT_EQ(after != before, change.NewVersion) << change.Change;
        EXPECT_EQ(static_cast<TCVNDatabaseVersion*>(held)->DataSets().Count(), dataSetsBefore);
        R.Databases.EndVersionUse(held);
    }
    // The use has already ended here, so the pointer relies on this version staying the current
    // one; no change may come between this line and the last check.
    auto* last = static_cast<TCVNDatabaseVersion*>(current());
    EXPECT_EQ(ErrorOf([&] { last->GetDataSet(u"Customers"); }), "The dataset Customers does not exist");
    EXPECT_EQ(last->GetDataSet(u"Clients")->NeedCommand(u"Export")->SQL(), u"COPY 2");
    EXPECT_EQ(last->EngineType(), etHalvex);
}

TEST_F(CVNDatabases, TakingASnapshotDoesNotScheduleAWrite)
{
    // SetUp has already made changes, so the test counts from here and not from zero.
    const int changed = R.Databases.ChangedCount.load();
    R.Databases.SetDataSetCommandPrivileges(u"Orders", u"Customers", u"Select", u"ReadOrders");
    EXPECT_EQ(R.Databases.ChangedCount.load(), changed + 1) << "one operation, one notification";
    // The privilege change just made calls for a new version, so this is where a snapshot could
    // wrongly count as a change.
    R.Databases.EndVersionUse(R.Databases.BeginVersionUse(u"Orders"));
    R.Databases.SetDatabasePrivileges(u"Orders", u"ReadOrders"); // a change
    // The same privilege in another case changes nothing.
    R.Databases.SetDatabasePrivileges(u"Orders", u"READORDERS");
    // Of the four steps since the first count, two are changes: the command's privilege and the
    // database's privilege. The snapshot and the repeated privilege add nothing, which gives
    // changed + 2.
    EXPECT_EQ(R.Databases.ChangedCount.load(), changed + 2);
}

TEST_F(CVNDatabases, ReferencesOfDatabasesDataSetsAndCommands)
{
    EXPECT_EQ(Refs(u"WriteOrders"), 1);
    R.Databases.SetDatabasePrivileges(u"Orders", u"ReadOrders");
    R.Databases.SetDataSetCommandPrivileges(u"Orders", u"Customers", u"Select", u"ReadOrders");
    // One reference comes from the database itself and one from the Select command.
    EXPECT_EQ(Refs(u"ReadOrders"), 2);

    // A privilege that does not exist: the update error, nothing changed.
    EXPECT_EQ(ErrorOf([&] { R.Databases.SetDatabasePrivileges(u"Orders", u"Nope"); }),
              "Error updating the database Orders (The privilege Nope does not exist)");
    // Dataset names are compared without regard to case, so customers collides with Customers. The
    // message keeps the spelling that was passed in.
    EXPECT_EQ(ErrorOf([&] { R.Databases.AddDataSet(u"Orders", u"customers", u"", false); }),
              "Error updating the database Orders (The dataset customers already exists)");
    EXPECT_EQ(ErrorOf([&] { R.Databases.RemoveDataSetCommand(u"Orders", u"Customers", u"Nothing"); }),
              "Error updating the database Orders (The dataset command Nothing does not exist)");
    // With no such database there is nothing being updated, so the error comes without the update
    // prefix; the same holds for adding a database whose name is taken.
    EXPECT_EQ(ErrorOf([&] { R.Databases.AddDataSet(u"Nowhere", u"X", u"", false); }),
              "The database Nowhere does not exist");
    EXPECT_EQ(ErrorOf([&] { R.Databases.AddDatabase(u"orders", u"", etADO, Settings); }),
              "The database orders already exists");
    EXPECT_EQ(R.Databases.Instances().Get(u"Orders")->Name(), u"Orders");
    // The failed calls neither took a reference nor gave up an existing one; the database still
    // holds ReadOrders after the attempt to set Nope.
    EXPECT_EQ(Refs(u"ReadOrders"), 2);

    TCVNJSONWriter writer(dtfRaw, 3, true);
    // Each of the two calls writes only a Privilege member, so the caller has to open and close
    // the object around them.
    writer.BeginObject();
    R.Databases.GetDataSetCommandPrivileges(u"Orders", u"Customers", u"update", writer);
    R.Databases.GetDatabasePrivileges(u"Orders", writer);
    writer.EndObject();
    EXPECT_EQ(U8(writer.Output()), "{\"Privilege\":\"WriteOrders\",\"Privilege\":\"ReadOrders\"}");

    // The still-referenced message lists the database for its own privilege, the dataset for a command's.
    EXPECT_EQ(ErrorOf([&] { R.Privileges.RemovePrivilege(u"ReadOrders"); }),
              "The privilege ReadOrders is still referenced by the following 2 object(s):\r\n\r\nOrders (Database)");
    EXPECT_EQ(ErrorOf([&] { R.Privileges.RemovePrivilege(u"WriteOrders"); }),
              "The privilege WriteOrders is still referenced by the following 1 object(s):\r\n\r\nCustomers (Dataset)");

    // Removing a dataset gives back its commands' references; removing a database all of its own.
    R.Databases.RemoveDataSet(u"Orders", u"Customers");
    // The Update command held the only reference to WriteOrders. ReadOrders falls from 2 to 1,
    // because the database's own reference does not depend on the dataset.
    EXPECT_EQ(Refs(u"WriteOrders"), 0);
    EXPECT_EQ(Refs(u"ReadOrders"), 1);
    R.Databases.AddDataSet(u"Orders", u"Again", u"", false);
    R.Databases.AddDataSetCommand(u"Orders", u"Again", u"Select", u"", u"SELECT 1", false);
    R.Databases.SetDataSetCommandPrivileges(u"Orders", u"Again", u"Select", u"Admin");
    // The version must be taken before the removal, since afterwards the name can no longer be
    // found.
    TCVNObjectInstanceVersion* held = R.Databases.BeginVersionUse(u"Orders");
    R.Databases.RemoveDatabase(u"Orders");
    EXPECT_FALSE(R.Databases.InstanceExists(u"Orders"));
    EXPECT_EQ(Refs(u"Admin"), 1) << "kept while a request uses the removed database";
    // Ending the last use is what finally gives back the references of the removed database: one
    // to ReadOrders and one to Admin.
    R.Databases.EndVersionUse(held);
    EXPECT_EQ(Refs(u"ReadOrders"), 0);
    EXPECT_EQ(Refs(u"Admin"), 0);
    // This succeeds only because the count is now 0; the same call was refused above while
    // references remained.
    R.Privileges.RemovePrivilege(u"ReadOrders");
}

namespace {

// A host for the session that records what is logged; its other overrides do nothing or return
// fixed values.
class TLogHost : public TCVNWebServerSessionHost {
public:
    String GenerateSessionID() override { return u"ID"; }
    TCVNDateTime GetSessionExpirationTime() override { return 0; }
    void AuthenticateUser(std::u16string_view, std::u16string_view, TStringArray&, TStringArray&, String&) override {}
    void GetEffectiveAccess(std::u16string_view, TStringArray&, TStringArray&) override {}
    void AddLogEntry(TCVNWebServerLogEntryCategory ACategory, std::u16string_view AID,
                     std::u16string_view ADetails) override
    {
        // Joins category, ID and details into one string so that a single comparison covers all
        // three. Each call overwrites the last entry.
        Entry = U8(LogEntryCategoryText(ACategory)) + " " + U8(AID) + " " + U8(ADetails);
    }
    void PutApplicationDebuggerContext(TCVNServerApplicationContext*&) override {}
    std::string Entry;
};

} // namespace

TEST_F(CVNDatabases, ALoggedCommandIsWrittenByTheSession)
{
    // The host is declared before the session that refers to it, so it is destroyed after it.
    TLogHost host;
    TCVNWebServerSession session(host);
    const TCVNDataSetCommand* update = Customers()->NeedCommand(u"Update");
    EXPECT_FALSE(update->ReturnsResultSet());
    EXPECT_TRUE(Customers()->NeedCommand(u"select")->ReturnsResultSet());
    // The registry builds the details and the session passes them on to the host's AddLogEntry.
    // SessionUser is empty because nobody has logged in to this session.
    R.Databases.LogDataSetCommand(u"Orders", u"Customers", &session, *update);
    EXPECT_EQ(host.Entry, "Info ExecuteDataSetCommand { \"DataSetName\": \"Customers\", \"DatabaseName\": \"Orders\", "
                          "\"Name\": \"Update\", \"SessionUser\": \"\" }");
    // Without clearing, the entry from the first call would still be there and the next check
    // could not tell that nothing was written.
    host.Entry.clear();
    R.Databases.LogDataSetCommand(u"Orders", u"Customers", nullptr, *update);
    EXPECT_EQ(host.Entry, "");

    TCVNObjectInstanceVersion* version = R.Databases.BeginVersionUse(u"Orders");
    auto* snapshot = static_cast<TCVNDatabaseVersion*>(version);
    // This command belongs to the version, so it may be used only until EndVersionUse below.
    const TCVNDataSetCommand* guarded = snapshot->GetDataSet(u"Customers")->NeedCommand(u"Update");
    // Without a session there is no privilege check, so the command counts as existing. With a
    // session that lacks the privilege, the same command is reported as not existing.
    EXPECT_TRUE(snapshot->DataSetCommandExists(*guarded, nullptr));
    EXPECT_FALSE(snapshot->DataSetCommandExists(*guarded, &session)) << "the session lacks WriteOrders";
    R.Databases.EndVersionUse(version);
}

} // namespace dbmgrtest
