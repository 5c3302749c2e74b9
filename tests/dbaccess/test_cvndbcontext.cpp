// Connection, dataset and command contexts on the in-memory engine: engines without a registration, the pool's
// connect-per-operation discipline, retirement of an old version's pool, parameters bound from JSON, request text and
// rows, the standard commands generated into the live definition, and privileges and logging on the way.
#include <gtest/gtest.h>

#include "tests/cvntestutil.h"

#include <cstdlib>
#include <ctime>
#include <optional>

#include "dbaccess/cvndbcontext.h"
#include "foundation/cvntime.h"
#include "memengine.h"
#include "net/cvnhttpcommon.h"

using namespace memengine;

namespace {

using cvntest::ErrorOf;

// A registry without privilege bindings, with a settable pool size.
class TPoolManager : public TCVNDatabaseManager {
public:
    void ReferenceGrantedPrivilege(std::u16string_view) override {}
    void DereferenceGrantedPrivilege(std::u16string_view) override {}
    // The size is read from the member at each call, so a test can change PoolSize while contexts
    // are already pooled and see the new limit applied.
    int32_t GetConnectionPoolSize() override { return PoolSize; }
    int32_t PoolSize = DefaultConnectionPoolSize;
};

// Fills the connection that the engine registration hands over. Items has a key, two rows and a
// BLOB with its content type; Types has one column per kind of value and no rows; Log has neither
// key nor index. The connection is left closed.
void BuildShop(TMemConnection& AConnection)
{
    TMemTableData& items = AConnection.CreateTable(u"Items");
    items.FieldDefs.Add(u"ID", ftInteger, 0, true);
    items.FieldDefs.Add(u"Unit Price", ftBCD, 2);
    items.FieldDefs.Add(u"Name", ftWideString, 20);
    items.FieldDefs.Add(u"Photo", ftBlob);
    items.FieldDefs.Add(u"Photo_ContentType", ftWideString, 40);
    items.IndexDefs.Add(u"PK", u"ID", {ixPrimary});
    AConnection.Open();
    // Currency counts ten-thousandths, so 25000 is the 2.5 that the rows show. The photo is the
    // four bytes 0x89, P, N, G.
    AConnection.AddRow(u"Items", {Variant(int32_t(1)), Variant(Currency(25000)), Variant(u"Widget"),
                                  Variant::FromAnsiString("\x89PNG"), Variant(u"image/png")});
    // Row 2 has a null price, photo and content type, so the rows of Items show each of these
    // columns both with a value and without.
    AConnection.AddRow(u"Items", {Variant(int32_t(2)), Variant::Null(), Variant(u"Gadget"), Variant::Null(),
                                  Variant::Null()});

    TMemTableData& types = AConnection.CreateTable(u"Types");
    types.FieldDefs.Add(u"ID", ftInteger, 0, true);
    types.FieldDefs.Add(u"Big", ftLargeint);
    types.FieldDefs.Add(u"Unsigned", ftLongWord);
    types.FieldDefs.Add(u"Flag", ftBoolean);
    types.FieldDefs.Add(u"Ratio", ftFloat);
    types.FieldDefs.Add(u"Price", ftBCD, 2);
    types.FieldDefs.Add(u"Exact", ftFMTBcd, 8);
    types.FieldDefs.Add(u"Day", ftDate);
    types.FieldDefs.Add(u"Stamp", ftDateTime);
    types.FieldDefs.Add(u"Name", ftWideString, 20);
    types.FieldDefs.Add(u"Unit Price", ftInteger);
    types.IndexDefs.Add(u"PK", u"ID", {ixPrimary});

    // The missing key is deliberate: the test of generated commands needs a table for which no
    // Update or Delete of a single row can be written.
    TMemTableData& log = AConnection.CreateTable(u"Log");
    log.FieldDefs.Add(u"Line", ftWideString, 80);
    AConnection.Close();
}

// Takes the values back to unassigned, so that BoundValues shows what was bound since.
void UnbindAll(TCVNDataSetCommandContext* ACommand)
{
    // The cast is to a reference, so a command that is not a query throws std::bad_cast here
    // instead of leading to a null pointer. An empty Variant means unassigned and is different
    // from Null, which is a value that was bound.
    TParams& params = dynamic_cast<TCVNQueryCommandContext&>(*ACommand).Query().Params();
    for (int i = 0; i < params.Count(); ++i)
        params[i].SetValue(Variant());
}

// Every parameter that holds a value, "name=text" (Null as "<null>"), in order.
std::string BoundValues(TCVNDataSetCommandContext* ACommand)
{
    TParams& params = dynamic_cast<TCVNQueryCommandContext&>(*ACommand).Query().Params();
    std::string out;
    for (int i = 0; i < params.Count(); ++i) {
        const Variant& value = params[i].Value();
        // Unassigned parameters are left out while Null is shown, so a test can tell a value that
        // was never sent from one sent as null. The order is that of the parameters in the SQL,
        // not of the input.
        if (value.IsEmpty())
            continue;
        out += (out.empty() ? "" : " ") + U8(params[i].Name()) + "=";
        if (value.IsNull())
            out += "<null>";
        else if (value.IsDate())
            out += std::to_string(value.AsMilliseconds()) + "ms";
        else
            out += U8(value.AsString());
    }
    return out;
}

class DBContexts : public ::testing::Test {
protected:
    // Items gets only a Select and Types only an Insert; each test adds the commands it needs. The
    // parameter for the column "Unit Price" is written :Unit_Price.
    void SetUp() override
    {
        Manager.AddDatabase(u"Shop", u"", etMemory, Settings);
        Manager.AddDataSet(u"Shop", u"Items", u"", false);
        Manager.AddDataSetCommand(u"Shop", u"Items", u"Select", u"", u"SELECT * FROM Items", false);
        Manager.AddDataSet(u"Shop", u"Types", u"", false);
        Manager.AddDataSetCommand(u"Shop", u"Types", u"Insert", u"",
                                  u"INSERT INTO Types VALUES (:ID, :Big, :Unsigned, :Flag, :Ratio, :Price, :Exact, "
                                  u":Day, :Stamp, :Name, :Unit_Price)",
                                  false);
    }

    TCVNDatabase* Shop() { return static_cast<TCVNDatabase*>(Manager.Instances().Get(u"Shop")); }
    // The result changes with every change of the definition, so it is asked for anew each time
    // and not kept by the tests.
    TCVNDatabaseVersion* Current() { return static_cast<TCVNDatabaseVersion*>(Shop()->Versions().CurrentVersion()); }

    std::string Rows(std::u16string_view ADataSet, const TCVNHTTPParameters* AParameters = nullptr)
    {
        TCVNJSONWriter writer(dtfRaw, 3, true);
        Manager.GetDataSetRows(u"Shop", ADataSet, AParameters, nullptr, writer);
        return U8(writer.Output());
    }

    // The order of the members matters. They are destroyed in reverse, so Manager goes first with
    // its pooled contexts, while the registration whose Stats count them still exists.
    TMemEngineRegistration Engine{BuildShop};
    TPoolManager Manager;
    TCVNObjectProperties Settings{TCVNDatabase::PropertiesBuckets};
};

} // namespace

TEST_F(DBContexts, EnginesWithoutARegistrationAreNotAvailable)
{
    struct {
        int32_t Type;
        const char* Message;
    } cases[] = {
        {etHalvex, "The Halvex database engine is not available"},
        {etOSPRAX, "The OSPRAX database engine is not available"},
        {42, "The 42 database engine is not available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Type);
        Manager.AddDatabase(u"Other", u"", c.Type, Settings);
        // Adding a database with an unknown engine type is accepted; the error comes only when a
        // context is asked for. A type without a name, such as 42, appears as its number.
        EXPECT_EQ(ErrorOf([&] { Manager.GetDatabaseContext(u"Other", nullptr); }), c.Message);
        EXPECT_EQ(ErrorOf([&] {
                      TCVNJSONWriter writer;
                      Manager.GetDataSetRows(u"Other", u"Items", nullptr, nullptr, writer);
                  }),
                  c.Message);
        auto* other = static_cast<TCVNDatabase*>(Manager.Instances().Get(u"Other"));
        EXPECT_EQ(other->Versions().CurrentVersion()->UseCount(), 0) << "the failed request gave its version back";

        TCVNJSONWriter writer(dtfRaw, 3, true);
        // TestDatabase writes only the members Result and Message, so the caller opens and closes
        // the object around them. It reports the failure in the answer and does not throw.
        writer.BeginObject();
        Manager.TestDatabase(u"Probe", u"", c.Type, Settings, writer);
        writer.EndObject();
        EXPECT_EQ(U8(writer.Output()), std::string("{\"Result\":false,\"Message\":\"") + c.Message + "\"}");
        // Frees the name Other for the next case, which adds it again with another type.
        Manager.RemoveDatabase(u"Other");
    }

    // An engine that registers for type 0 is used from then on.
    TMemEngineRegistration halvex(BuildShop, etHalvex);
    Manager.AddDatabase(u"Other", u"", etHalvex, Settings);
    std::unique_ptr<TCVNDatabaseContext> context = Manager.GetDatabaseContext(u"Other", nullptr);
    EXPECT_NE(dynamic_cast<TMemDatabaseContext*>(context.get()), nullptr);
    // The context is passed by reference and taken over, so the caller's pointer is null
    // afterwards and cannot be used by mistake.
    Manager.PutDatabaseContext(context);
    EXPECT_EQ(context, nullptr);
    Manager.RemoveDatabase(u"Other"); // its pooled context counts into this test's registration
}

TEST_F(DBContexts, EachOperationConnectsAndThePoolHoldsNoOpenConnection)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Rows(u"Items"),
                  "{\"Rows\":[{\"ID\":1,\"Unit Price\":2.5,\"Name\":\"Widget\",\"Photo\":\"\",\"Photo_ContentType\":"
                  "\"image\\/png\"},{\"ID\":2,\"Unit Price\":null,\"Name\":\"Gadget\",\"Photo\":null,"
                  "\"Photo_ContentType\":null}]}");
    // Each request takes the pooled context, connects, reads, disconnects and puts it back. Three
    // requests therefore count one context created, three connects and no connection left open.
    EXPECT_EQ(Engine.Stats.Created.load(), 1) << "one context serves the requests one after another";
    EXPECT_EQ(Engine.Stats.Connects.load(), 3);
    EXPECT_EQ(Engine.Stats.Connected.load(), 0);
    EXPECT_EQ(Current()->PooledContextCount(), 1);

    // Failures on the way disconnect as well: an unknown dataset, a command whose SQL does not run, no SQL at all.
    Manager.AddDataSet(u"Shop", u"Broken", u"", false);
    // The three failures happen at different stages: Nope has no dataset, Broken fails when its
    // SQL is run, and the SQL of Blank is only blanks, which counts as missing.
    Manager.AddDataSetCommand(u"Shop", u"Broken", u"Select", u"", u"SELECT * FROM Missing", false);
    Manager.AddDataSet(u"Shop", u"Blank", u"", false);
    Manager.AddDataSetCommand(u"Shop", u"Blank", u"Select", u"", u"  ", false);
    EXPECT_EQ(ErrorOf([&] { Rows(u"Nope"); }), "The dataset Nope does not exist");
    EXPECT_EQ(ErrorOf([&] { Rows(u"Broken"); }), "Table 'Missing' does not exist");
    EXPECT_EQ(ErrorOf([&] { Rows(u"Blank"); }), "The SQL is missing in the Select command for the Blank dataset");
    EXPECT_EQ(Engine.Stats.Connected.load(), 0);

    std::unique_ptr<TCVNDatabaseContext> pooled = Manager.GetDatabaseContext(u"Shop", nullptr);
    EXPECT_FALSE(pooled->GetConnected());
    // The pooled context holds no dataset contexts, so nothing prepared for an earlier request is
    // carried over into the next one.
    EXPECT_EQ(pooled->DataSetContextCount(), 0);
    // A context given back while connected (a caller that did not finish) is closed before it is pooled.
    pooled->Connect();
    pooled->GetDataSetContext(u"Items");
    Manager.PutDatabaseContext(pooled);
    EXPECT_EQ(Engine.Stats.Connected.load(), 0);

    // Two requests at once need two contexts; both are kept. With a pool size of 0 every context is freed.
    std::unique_ptr<TCVNDatabaseContext> a = Manager.GetDatabaseContext(u"Shop", nullptr);
    // The first context is still in use, so the pool cannot serve this request with it, and the
    // two pointers must differ.
    std::unique_ptr<TCVNDatabaseContext> b = Manager.GetDatabaseContext(u"Shop", nullptr);
    EXPECT_NE(a, b);
    Manager.PutDatabaseContext(a);
    Manager.PutDatabaseContext(b);
    EXPECT_EQ(Current()->PooledContextCount(), 2);
    // The limit is looked at when a context is given back, not when one is taken. The two pooled
    // contexts therefore still serve the next two requests and are freed after them; only the
    // third request has to create one.
    Manager.PoolSize = 0;
    const int created = Engine.Stats.Created.load();
    Rows(u"Items");
    Rows(u"Items");
    EXPECT_EQ(Engine.Stats.Created.load(), created);
    EXPECT_EQ(Current()->PooledContextCount(), 0) << "the pooled ones were used, then freed";
    Rows(u"Items");
    EXPECT_EQ(Engine.Stats.Created.load(), created + 1);
    // With a pool size of 0 and no request running, nothing may stay alive, so both counters must
    // be equal.
    EXPECT_EQ(Engine.Stats.Destroyed.load(), Engine.Stats.Created.load());
}

TEST_F(DBContexts, ANewVersionRetiresTheOldPoolWhenItsLastRequestEnds)
{
    std::unique_ptr<TCVNDatabaseContext> a = Manager.GetDatabaseContext(u"Shop", nullptr);
    std::unique_ptr<TCVNDatabaseContext> b = Manager.GetDatabaseContext(u"Shop", nullptr);
    // This plain pointer is valid only as long as a context of that version is out. It is not used
    // any more after a has been given back.
    TCVNDatabaseVersion* old = a->DatabaseVersion();
    Manager.PutDatabaseContext(b);
    EXPECT_EQ(old->PooledContextCount(), 1);

    // The definition changes while a request still runs on the old version.
    Manager.AddDataSetCommand(u"Shop", u"Items", u"Delete", u"", u"DELETE FROM Items WHERE ID = :ID", false);
    // The definition changed, so this request gets the new version with a pool of its own. The
    // context waiting in the old pool is not reused, as it belongs to the old definition; the
    // count of created contexts goes from 2 to 3.
    std::unique_ptr<TCVNDatabaseContext> c = Manager.GetDatabaseContext(u"Shop", nullptr);
    EXPECT_NE(c->DatabaseVersion(), old);
    EXPECT_EQ(Engine.Stats.Created.load(), 3) << "the old pool is not used for the new version";
    EXPECT_NE(c->DatabaseVersion()->GetDataSet(u"Items")->Commands().Get(u"Delete"), nullptr);
    EXPECT_EQ(old->GetDataSet(u"Items")->Commands().Get(u"Delete"), nullptr) << "the old snapshot is untouched";
    // Goes to the pool of the new version. The old one is kept by the request that still holds a,
    // so there are two versions and nothing has been destroyed.
    Manager.PutDatabaseContext(c);
    EXPECT_EQ(Shop()->Versions().Count(), 2);
    EXPECT_EQ(Engine.Stats.Destroyed.load(), 0);

    // This was the last use of the old version. The version goes, and with it a and the pooled b,
    // which are the two contexts counted as destroyed.
    Manager.PutDatabaseContext(a);
    EXPECT_EQ(Shop()->Versions().Count(), 1);
    EXPECT_EQ(Engine.Stats.Destroyed.load(), 2) << "the old version went with both of its contexts";
    EXPECT_EQ(Current()->PooledContextCount(), 1);

    // A database removed while a request uses it goes when that request gives its context back.
    std::unique_ptr<TCVNDatabaseContext> last = Manager.GetDatabaseContext(u"Shop", nullptr);
    // The name disappears at once, so no new request can find the database, but its objects must
    // live on until last has been given back.
    Manager.RemoveDatabase(u"Shop");
    EXPECT_FALSE(Manager.InstanceExists(u"Shop"));
    Manager.PutDatabaseContext(last);
    EXPECT_EQ(Engine.Stats.Destroyed.load(), Engine.Stats.Created.load());
}

TEST_F(DBContexts, ParametersFromJSON)
{
    // A JSON null binds Null, while the string "null" stays text. Names without a parameter, such
    // as Nope, are passed over, and CVNRowID goes into the row ID. 3000000000 is refused for a
    // signed 32-bit field, whose limit is 2147483647, and -1 for an unsigned one; 4294967295 still
    // fits the latter. A body that is just null binds nothing.
    struct {
        const char* JSON;
        bool Localize;
        const char* Bound; // or the error
        int64_t RowID;
    } cases[] = {
        {R"({"ID": 7, "Big": 9007199254740993, "Unsigned": 4294967295, "Flag": true, "Ratio": 0.5, "Price": "2.50",
            "Exact": "1.23456789", "Name": "null", "Unit Price": 3, "CVNRowID": 12})",
         false,
         "ID=7 Big=9007199254740993 Unsigned=4294967295 Flag=true Ratio=0.5 Price=2.5 Exact=1.23456789 Name=null "
         "Unit_Price=3",
         12},
        {R"({"Name": null, "Day": 86400000, "Stamp": 0, "Nope": 1})", false, "Day=86400000ms Stamp=0ms Name=<null>", 0},
        {"null", false, "", 0},
        {"{}", false, "Expected String, instead found } at 1", 0},
        {R"({"ID": "x"})", false, "'x' is not a valid integer value", 0},
        {R"({"ID": 3000000000})", false, "3000000000 is not a valid value for a field of type ftInteger", 0},
        {R"({"Unsigned": -1})", false, "-1 is not a valid value for a field of type ftLongWord", 0},
        {R"({"Name": {"a": 1}})", false, "Expected String, Number, Boolean or null, instead found { at 9", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.JSON);
        // Comes before the context is taken, because a context keeps the version of the definition
        // that was current when it was handed out.
        Manager.UpdateDataSet(u"Shop", u"Types", u"", c.Localize);
        std::unique_ptr<TCVNDatabaseContext> context = Manager.GetDatabaseContext(u"Shop", nullptr);
        context->Connect();
        TCVNDataSetCommandContext* insert = context->GetDataSetContext(u"Types")->PrepareCommand(u"Insert", nullptr);
        // Clears the parameters so that BoundValues lists just what this JSON has set.
        UnbindAll(insert);
        TCVNJSONReader reader;
        reader.Initialize(UTF8ToString(c.JSON));
        int64_t rowID = 0;
        const std::string error = ErrorOf([&] { insert->SetParametersFromJSON(reader, rowID, u""); });
        // ErrorOf returns this text when nothing was thrown. The Bound member of a case holds the
        // expected values or the expected message, and this decides which of the two is compared.
        if (error == "(no error)") {
            EXPECT_EQ(BoundValues(insert), c.Bound);
            EXPECT_EQ(rowID, c.RowID);
        } else {
            EXPECT_EQ(error, c.Bound);
        }
        Manager.PutDatabaseContext(context);
    }

    // The values stored come back as rows: 64-bit integers whole, unsigned 32-bit ones positive, dates in
    // milliseconds.
    Manager.AddDataSetCommand(u"Shop", u"Types", u"Select", u"", u"SELECT * FROM Types", false);
    {
        std::unique_ptr<TCVNDatabaseContext> context = Manager.GetDatabaseContext(u"Shop", nullptr);
        context->Connect();
        TCVNDataSetCommandContext* insert = context->GetDataSetContext(u"Types")->PrepareCommand(u"Insert", nullptr);
        TCVNJSONReader reader;
        reader.Initialize(UTF8ToString(cases[0].JSON));
        int64_t rowID = 0;
        insert->SetParametersFromJSON(reader, rowID, u"");
        // The first case names neither Day nor Stamp, so these parameters have no value and are
        // stored as null; the answer below shows them that way.
        insert->Execute();
        TCVNJSONWriter writer(dtfRaw, 3, true);
        context->GetDataSetRows(u"Types", writer, nullptr, nullptr);
        EXPECT_EQ(U8(writer.Output()),
                  "{\"Rows\":[{\"ID\":7,\"Big\":9007199254740993,\"Unsigned\":4294967295,\"Flag\":true,\"Ratio\":0.5,"
                  "\"Price\":2.5,\"Exact\":1.23456789,\"Day\":null,\"Stamp\":null,\"Name\":\"null\",\"Unit Price\":3}]}");
        Manager.PutDatabaseContext(context);
    }

    // Request parameters can only say null as text; prefixes and names with blanks find their parameters.
    std::unique_ptr<TCVNDatabaseContext> context = Manager.GetDatabaseContext(u"Shop", nullptr);
    context->Connect();
    TCVNDataSetCommandContext* insert = context->GetDataSetContext(u"Types")->PrepareCommand(u"Insert", nullptr);
    UnbindAll(insert);
    TCVNHTTPParameters request;
    // Name=NULL binds Null whatever its case, unlike the string "null" in JSON. Text that does not
    // fit a Price or Flag, here abc and yes, also gives Null. The leading question mark is
    // skipped, Unit%20Price is decoded and finds :Unit_Price, and column matches no parameter.
    request.SetEncodedText(u"?Name=NULL&Price=abc&Flag=yes&Unit%20Price=5&column=Photo");
    insert->SetParametersFromRequest(&request, u"");
    EXPECT_EQ(BoundValues(insert), "Flag=<null> Price=<null> Name=<null> Unit_Price=5");
    Manager.PutDatabaseContext(context);
}

TEST_F(DBContexts, ParametersFromARowAndOutputsBackIntoIt)
{
    // The row is found by :Old_ID, the key before the change, while the new values use the plain
    // names. The prefix passed with each row keeps the two apart.
    Manager.AddDataSetCommand(u"Shop", u"Items", u"Update", u"",
                              u"UPDATE Items SET Name = :Name, Photo = :Photo, \"Unit Price\" = :Unit_Price "
                              u"WHERE ID = :Old_ID",
                              false);
    std::unique_ptr<TCVNDatabaseContext> context = Manager.GetDatabaseContext(u"Shop", nullptr);
    context->Connect();
    TCVNDataSetCommandContext* update = context->GetDataSetContext(u"Items")->PrepareCommand(u"Update", nullptr);

    TTestRow before;
    before.Add(u"ID", ctInteger, TCVNValue(2));
    TTestRow after;
    after.Add(u"ID", ctInteger, TCVNValue(2));
    after.Add(u"Name", ctString, TCVNValue(u"Gizmo"));
    after.Add(u"Unit Price", ctFloat, TCVNValue(1.25));
    after.Add(u"Photo", ctBlob, TCVNValue(3));
    after.Add(u"Thumb", ctBlob); // not loaded: binds nothing
    // The index counts from 0 in the order of the Add calls above: ID, Name, Unit Price, then
    // Photo as 3.
    after.LoadStream(3, TBytes{0x00, 0xFF, 0x10});
    UnbindAll(update);
    // With the prefix Old_ the column ID fills :Old_ID. The second call has no prefix and fills
    // Name, Photo and Unit_Price; its own ID is not bound, as the SQL has no :ID. Neither call
    // clears what the other has bound.
    update->SetParametersFromRow(before, u"Old_");
    update->SetParametersFromRow(after, u"");
    // The length of 46 is needed because the text contains a zero byte, at which a plain C string
    // would end. The byte 0xFF shows as the two bytes 0xC3 0xBF, its UTF-8 form.
    EXPECT_EQ(BoundValues(update), std::string("Name=Gizmo Photo=\0\xC3\xBF\x10 Unit_Price=1.25 Old_ID=2", 46))
        << "the loaded BLOB binds its bytes, the unloaded one nothing";
    update->Execute();
    TMemTableData& items = dynamic_cast<TMemDatabaseContext&>(*context).Connection().TableByName(u"Items");
    // Row index 1 is the row with ID 2, column 2 its Name and column 3 its Photo. Reading the
    // engine's table directly shows that the stored BLOB kept its zero byte.
    EXPECT_EQ(items.Rows[1][2].AsString(), u"Gizmo");
    EXPECT_EQ(items.Rows[1][3].AsAnsiString(), std::string("\x00\xFF\x10", 3));

    // Output parameters go back into the row's columns of the same name, and into a row result.
    TParams& params = dynamic_cast<TCVNQueryCommandContext&>(*update).Query().Params();
    // The parameter types are set by hand to stand for a command that returns values. Photo and
    // Old_ID keep theirs, and so appear neither in the updated row nor in the row result.
    params.ParamByName(u"Name").SetParamType(ptOutput);
    params.ParamByName(u"Name").SetValue(Variant(u"Returned"));
    params.ParamByName(u"Unit_Price").SetParamType(ptInputOutput);
    update->UpdateRowFromParameters(after);
    // Column 1 is Name, which takes the returned text. Column 2 is Unit Price, found through the
    // parameter Unit_Price, whose value is still the 1.25 that was bound.
    EXPECT_EQ(after.Columns[1].Value.GetAsString(), u"Returned");
    EXPECT_EQ(after.Columns[2].Value.GetAsDouble(), 1.25);
    TCVNJSONWriter writer(dtfRaw, 3, true);
    // The two numbers are the RowSet and the CVNRowID by which the client finds its row again. The
    // values are written under the parameter names, so the blank of Unit Price is an underscore in
    // the answer.
    update->BeginRowResult(writer, 4, 9);
    update->WriteOutputParameters(writer);
    update->EndRowResult(writer);
    EXPECT_EQ(U8(writer.Output()), "{\"RowSet\":4,\"CVNRowID\":9,\"Row\":{\"Name\":\"Returned\",\"Unit_Price\":1.25}}");

    // The row error lists the input values, secrets masked; the missing command and the no-row update fail plainly.
    params.ParamByName(u"Old_ID").SetValue(Variant(int32_t(99)));
    // The new name alone causes the value to be masked as ********. The list follows the order of
    // the parameters; Name is missing from it because it is now an output parameter.
    params.ParamByName(u"Unit_Price").SetName(u"NewPassword");
    EXPECT_EQ(ErrorOf([&] { update->Execute(); }), "No rows affected by the Update command execution for the Items "
                                                   "dataset");
    EXPECT_EQ(ErrorOf([&] { update->RaiseRowError(u"Failed"); }), "Failed:\r\n\r\nRow values:\r\n"
                                                                  "null\r\n********\r\n99");
    EXPECT_EQ(ErrorOf([&] { context->GetDataSetContext(u"Items")->PrepareCommand(u"Insert", nullptr); }),
              "The dataset command Insert does not exist");
    Manager.PutDatabaseContext(context);
}

TEST_F(DBContexts, GeneratedCommandsGoIntoTheLiveDefinition)
{
    // All seven options are on, so the test expects the full set of commands: Select, Insert,
    // Update and Delete, and a Select and an Update for each of Photo and Photo_ContentType.
    TCVNGenerateOptions all{true, true, true, true, true, true, true};
    Manager.AddDataSet(u"Shop", u"Stock", u"", false);
    // The dataset is called Stock and its table Items, which shows that the SQL uses the name of
    // the table and the commands go to the dataset.
    Manager.GenerateDataSetCommands(u"Shop", u"Stock", nullptr, all, u"Items");
    auto* stock = static_cast<TCVNDataSet*>(Shop()->DataSetsLocked().Get(u"Stock"));
    TStringArray names;
    stock->Commands().GetNames(names, false);
    EXPECT_EQ(JoinStrings(names, u","), u"Delete,Insert,Select,SelectPhoto,SelectPhoto_ContentType,Update,UpdatePhoto,"
                                        u"UpdatePhoto_ContentType");
    auto sql = [&](std::u16string_view AName) { return U8(stock->NeedCommand(AName)->SQL()); };
    EXPECT_EQ(sql(u"Insert"), "INSERT INTO \"Items\"\r\n(\r\n\"ID\",\r\n\"Unit Price\",\r\n\"Name\"\r\n)\r\nVALUES\r\n"
                              "(\r\n:ID,\r\n:Unit_Price,\r\n:Name\r\n)");
    // COALESCE keeps the stored value when the parameter is null, so a row that carries only some
    // columns leaves the others unchanged. It also means that this command cannot set a column to
    // null. The key may change as well, because the row is found by :Old_ID.
    EXPECT_EQ(sql(u"Update"), "UPDATE \"Items\" SET\r\n\"ID\" = COALESCE(:ID, \"ID\"),\r\n\"Unit Price\" = "
                              "COALESCE(:Unit_Price, \"Unit Price\"),\r\n\"Name\" = COALESCE(:Name, \"Name\")\r\n"
                              "WHERE \"ID\" = :Old_ID");
    EXPECT_EQ(sql(u"SelectPhoto"), "SELECT \"Photo\"\r\nFROM \"Items\"\r\nWHERE \"ID\" = :ID");
    EXPECT_EQ(sql(u"Delete"), "DELETE FROM \"Items\"\r\nWHERE \"ID\" = :ID");
    EXPECT_EQ(stock->NeedCommand(u"Select")->Description(), u"");
    EXPECT_FALSE(stock->NeedCommand(u"Select")->Logged());

    // The new commands serve the next request: the rows carry the URL of their BLOB, and the BLOB comes by it.
    const std::string first = "{\"Rows\":[{\"ID\":1,\"Unit Price\":2.5,\"Name\":\"Widget\",\"Photo\":"
                              "\"?column=Photo&ID=1\",\"Photo_ContentType\":\"image\\/png\"}";
    // Only the start of the answer is compared, as far as the first row. Its Photo is now a load
    // URL, whereas the Items dataset without a SelectPhoto command writes an empty string for the
    // same BLOB.
    EXPECT_EQ(Rows(u"Stock").substr(0, first.size()), first);
    TCVNHTTPParameters key;
    key.SetEncodedText(u"column=Photo&ID=1");
    TBytes bytes;
    String contentType;
    Manager.GetDataSetRowColumn(u"Shop", u"Stock", u"Photo", bytes, &key, contentType, nullptr);
    EXPECT_EQ(bytes, (TBytes{0x89, 'P', 'N', 'G'}));
    EXPECT_EQ(contentType, u"application/octet-stream") << "the generated BLOB select has no content-type column";

    // A second run stops at the first command; a table without a key gets no command that would change every row.
    EXPECT_EQ(ErrorOf([&] { Manager.GenerateDataSetCommands(u"Shop", u"Stock", nullptr, all, u"Items"); }),
              "Error updating the database Shop (The dataset command Select already exists)");
    Manager.AddDataSet(u"Shop", u"Journal", u"", false);
    EXPECT_EQ(ErrorOf([&] { Manager.GenerateDataSetCommands(u"Shop", u"Journal", nullptr, all, u"Log"); }),
              "The Log table has no primary key or unique index");
    auto* journal = static_cast<TCVNDataSet*>(Shop()->DataSetsLocked().Get(u"Journal"));
    // The refusal must come before anything is added, so the dataset has no commands at all and
    // not just a part of the set.
    EXPECT_EQ(journal->Commands().Count(), 0);
    EXPECT_EQ(Engine.Stats.Connected.load(), 0);

    TStringArray tables;
    Manager.GetDatabaseTables(u"Shop", tables, nullptr);
    EXPECT_EQ(JoinStrings(tables, u","), u"Items,Log,Types");
}

TEST(DBContextsSessions, PrivilegesDecideWhatASessionSeesAndLoggedCommandsAreLogged)
{
    // Declared before the manager so that it is destroyed after it, as in the fixture above.
    TMemEngineRegistration engine(BuildShop);
    TPoolManager manager;
    TCVNObjectProperties settings(TCVNDatabase::PropertiesBuckets);
    manager.AddDatabase(u"Shop", u"", etMemory, settings);
    manager.SetDatabasePrivileges(u"Shop", u"ReadShop");
    manager.AddDataSet(u"Shop", u"Items", u"", false);
    // The last argument turns logging on. The Select of Guarded is not logged and needs a further
    // privilege, and Other has no command at all.
    manager.AddDataSetCommand(u"Shop", u"Items", u"Select", u"", u"SELECT ID FROM Items", true);
    manager.AddDataSet(u"Shop", u"Guarded", u"", false);
    manager.AddDataSetCommand(u"Shop", u"Guarded", u"Select", u"", u"SELECT ID FROM Items", false);
    manager.SetDataSetCommandPrivileges(u"Shop", u"Guarded", u"Select", u"WriteShop");
    manager.AddDataSet(u"Shop", u"Other", u"", false);

    TGrantingSession session;
    auto rows = [&](std::u16string_view ADataSet) {
        TCVNJSONWriter writer(dtfRaw, 3, true);
        manager.GetDataSetRows(u"Shop", ADataSet, nullptr, &session, writer);
        return U8(writer.Output());
    };
    // A missing privilege is answered with the same message as a missing database, so the session
    // does not learn that the database exists.
    EXPECT_EQ(ErrorOf([&] { rows(u"Items"); }), "The database Shop does not exist");

    session.Privileges = {u"ReadShop"};
    EXPECT_EQ(rows(u"Items"), "{\"Rows\":[{\"ID\":1},{\"ID\":2}]}");
    ASSERT_EQ(session.Entries.size(), 1u);
    // The entry names the database, the dataset and the command. It is the only one so far, since
    // the refused request before it left none.
    EXPECT_EQ(session.Entries[0], "Shop Items Select");
    // ReadShop opens the database but not this command, which asks for WriteShop; again the
    // message is that of a command that does not exist.
    EXPECT_EQ(ErrorOf([&] { rows(u"Guarded"); }), "The dataset command Select does not exist");
    TCVNJSONWriter unchecked(dtfRaw, 3, true);
    manager.GetDataSetRows(u"Shop", u"Guarded", nullptr, nullptr, unchecked);
    EXPECT_EQ(U8(unchecked.Output()), "{\"Rows\":[{\"ID\":1},{\"ID\":2}]}") << "no session: no privilege check";
    EXPECT_EQ(session.Entries.size(), 1u) << "nothing is logged without a session";

    TCVNJSONWriter writer(dtfRaw, 3, true);
    writer.BeginObject();
    // Guarded is listed although its command is refused, because the privilege is on the command
    // and not on the dataset. The pattern g* finds it without regard to case, and Other is listed
    // without having any command.
    manager.GetDataSets(u"Shop", u"*", &session, writer);
    manager.GetDataSets(u"Shop", u"g*", &session, writer);
    writer.EndObject();
    EXPECT_EQ(U8(writer.Output()), "{\"DataSets\":[\"Guarded\",\"Items\",\"Other\"],\"DataSets\":[\"Guarded\"]}");
}

TEST_F(DBContexts, ADataSetThatLocalizesKeepsLocalTimeStampsAndTravelsInUTC)
{
    // A fixed zone two hours east of Greenwich for this test.
    std::optional<std::string> savedZone;
    // The value is copied into a string, because the pointer from getenv may no longer be valid
    // after setenv. The optional keeps a variable that was not set apart from one that was set but
    // empty.
    if (const char* zone = std::getenv("TZ"))
        savedZone = zone;
    // In this notation the sign is the reverse of the usual one, so -2 means two hours ahead of
    // UTC. The C library uses the new zone only after tzset.
    setenv("TZ", "ZZZ-2", 1);
    tzset();

    Manager.UpdateDataSet(u"Shop", u"Types", u"", true);
    Manager.AddDataSetCommand(u"Shop", u"Types", u"Select", u"", u"SELECT ID, Day, Stamp FROM Types", false);
    // Raw reads the same table without localizing and so shows what is really stored.
    Manager.AddDataSet(u"Shop", u"Raw", u"", false);
    Manager.AddDataSetCommand(u"Shop", u"Raw", u"Select", u"", u"SELECT ID, Day, Stamp FROM Types", false);
    std::unique_ptr<TCVNDatabaseContext> context = Manager.GetDatabaseContext(u"Shop", nullptr);
    context->Connect();
    TCVNDataSetCommandContext* insert = context->GetDataSetContext(u"Types")->PrepareCommand(u"Insert", nullptr);
    TCVNJSONReader reader;
    // Both values are 0, the start of 1970 in UTC. Stamp is stored as 02:00 local time, which is 2
    // * 3600 * 1000 = 7200000 milliseconds; Day stays at 0.
    reader.Initialize(u"{\"ID\": 1, \"Day\": 0, \"Stamp\": 0}");
    int64_t rowID = 0;
    insert->SetParametersFromJSON(reader, rowID, u"");
    insert->Execute();
    auto rows = [&](std::u16string_view ADataSet) {
        TCVNJSONWriter writer(dtfRaw, 3, true);
        context->GetDataSetRows(ADataSet, writer, nullptr, nullptr);
        return U8(writer.Output());
    };
    context->Connect();
    // Reading through the localizing dataset takes the two hours off again, so the client gets
    // back the 0 it sent.
    EXPECT_EQ(rows(u"Types"), "{\"Rows\":[{\"ID\":1,\"Day\":0,\"Stamp\":0}]}");
    context->Connect();
    EXPECT_EQ(rows(u"Raw"), "{\"Rows\":[{\"ID\":1,\"Day\":0,\"Stamp\":7200000}]}")
        << "stored as local time; dates never move";
    Manager.PutDatabaseContext(context);

    // The zone belongs to the whole process and would change the results of later tests. The
    // checks above use EXPECT, which carries on after a failure, so a failed comparison does not
    // keep the old zone from being restored.
    if (savedZone)
        setenv("TZ", savedZone->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
