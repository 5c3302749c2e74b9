// The ISAM back-end (engine type 1) on a database directory made by the engine's SQL: connection settings, table
// passwords without prompts, key clauses of generated commands, parameters with blanks in their names, rows as JSON,
// the command messages and transactions that are all or nothing.
#include <gtest/gtest.h>

#include "tests/cvntestutil.h"

#include "dbaccess/cvnospraxdb.h"
#include "memengine.h"
#include "net/cvnhttpcommon.h"
#include "osprax/components/ospraxtb_database.h"
#include "osprax/components/ospraxtb_engine.h"
#include "osprax/components/ospraxtb_query.h"
#include "osprax/components/ospraxtb_session.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "tests/osprax/ospraxtesthelpers.h"

using cvntest::U8;
using namespace memengine;

namespace {

class TISAMManager : public TCVNDatabaseManager {
public:
    void ReferenceGrantedPrivilege(std::u16string_view) override {}
    void DereferenceGrantedPrivilege(std::u16string_view) override {}
};

// The fixture's members are built in order, so the engine scope is already there when SetUp runs
// its script. Dir is declared first and therefore outlives both the engine and the manager.
class OSPRAXBackEnd : public ::testing::Test {
protected:
    ospraxtest::TTempDir Dir;
    std::unique_ptr<TCVNOSPRAXEngineScope> Engine = std::make_unique<TCVNOSPRAXEngineScope>();
    std::unique_ptr<TISAMManager> Manager = std::make_unique<TISAMManager>();

    void SetUp() override
    {
        // Each table serves one case: Orders has a case-insensitive key, a column name with a
        // blank and a null value; Uniq has a unique index but no primary key; Bare has no key at
        // all; Secret needs a password.
        Script(u"CREATE TABLE Orders (Code VARCHAR(10), \"Order Date\" DATE, Qty INTEGER, Note VARCHAR(30), "
               u"NOCASE PRIMARY KEY (Code));\n"
               u"INSERT INTO Orders VALUES ('a1', '2024-05-01', 3, 'first');\n"
               u"INSERT INTO Orders VALUES ('B2', '2024-06-02', 4, NULL);\n"
               u"CREATE TABLE Uniq (A INTEGER, B VARCHAR(10));\n"
               u"CREATE UNIQUE INDEX ByA ON Uniq (A);\n"
               u"CREATE TABLE Bare (A INTEGER);\n"
               u"CREATE TABLE Secret (A INTEGER, ENCRYPTED WITH 'tbl-pw-77');\n"
               u"INSERT INTO Secret VALUES (42)");
        TCVNObjectProperties settings(TCVNDatabase::PropertiesBuckets);
        settings.SetValue(u"DatabaseName", Variant(UTF8ToString(Dir.Path())));
        // The list holds an empty entry and blanks around the names. The password that fits is the
        // third entry, " tbl-pw-77 ", so Secret opens only if the list is split at the semicolons
        // and the blanks are trimmed.
        settings.SetValue(u"TablePasswords", Variant(u" one ;; tbl-pw-77 ;two"));
        Manager->AddDatabase(u"Shop", u"", etOSPRAX, settings);
        Manager->AddDataSet(u"Shop", u"Orders", u"", false);
        Manager->GenerateDataSetCommands(u"Shop", u"Orders", nullptr,
                                         TCVNGenerateOptions{true, true, true, false, true, false, false}, u"Orders");
        // Replaces the generated Select, so it has to follow the generation. The other generated
        // commands stay and carry out the operations sent through Commit.
        Manager->UpdateDataSetCommand(u"Shop", u"Orders", u"Select", u"", u"SELECT * FROM Orders ORDER BY Code", false);
    }
    void TearDown() override
    {
        // The manager and its contexts must go before the engine scope they run in.
        Manager.reset();
        Engine.reset();
    }

    // Statements separated by ";" and a line break, each run by the engine's query.
    void Script(const String& AText)
    {
        osprax::TOSPRAXDatabase database;
        database.SetDatabaseName(u"Setup");
        database.SetDirectory(UTF8ToString(Dir.Path()));
        database.Open();
        // The script writes to the encrypted table, so the password must be known before the query
        // runs. It goes to the default session only; the manager's contexts use sessions of their
        // own and depend on the TablePasswords setting.
        osprax::GetDefaultSessionComponent()->AddPassword(u"tbl-pw-77");
        osprax::TOSPRAXQuery query;
        query.SetDatabaseName(u"Setup");
        query.SetSQL(AText);
        query.ExecSQL();
    }

    std::string Rows(std::u16string_view ADataSet)
    {
        TCVNHTTPParameters parameters;
        TCVNJSONWriter writer(dtfRaw, 3, true);
        Manager->GetDataSetRows(u"Shop", ADataSet, &parameters, nullptr, writer);
        return U8(writer.Output());
    }

    // Runs one JSON request as a single transaction and returns the response text. An exception
    // from a failing operation passes through to the caller.
    std::string Commit(const std::string& ARequest)
    {
        TCVNJSONReader reader;
        reader.Initialize(UTF8ToString(ARequest));
        TCVNJSONWriter writer(dtfRaw, 3, true);
        Manager->CommitDatabaseTransaction(u"Shop", reader, writer, nullptr);
        return U8(writer.Output());
    }

    // The context must be connected before the table is described. If a step throws, the context
    // is not put back into the pool but destroyed by its unique_ptr.
    std::string KeyClause(const String& ATable, std::u16string_view APrefix)
    {
        std::unique_ptr<TCVNDatabaseContext> context = Manager->GetDatabaseContext(u"Shop", nullptr);
        context->Connect();
        const String clause = context->GetKeyWhereClause(context->DescribeTable(ATable), APrefix);
        context->Disconnect();
        Manager->PutDatabaseContext(context);
        return U8(clause);
    }
};

} // namespace

TEST_F(OSPRAXBackEnd, ConnectsToTheDirectoryWithItsTablePasswords)
{
    std::unique_ptr<TCVNDatabaseContext> context = Manager->GetDatabaseContext(u"Shop", nullptr);
    auto* isam = dynamic_cast<TCVNOSPRAXDatabaseContext*>(context.get());
    ASSERT_NE(isam, nullptr);
    context->Connect();
    EXPECT_TRUE(context->GetConnected());
    // The component's database name is a fixed one, not the "Shop" it was registered under; the
    // DatabaseName setting ends up as the directory.
    EXPECT_EQ(isam->Database().DatabaseName(), u"OSPRAX_Database");
    EXPECT_EQ(isam->Database().Directory(), UTF8ToString(Dir.Path()));
    EXPECT_EQ(U8(isam->Session().SessionName()).rfind("Shop_", 0), 0u);
    context->Disconnect();
    EXPECT_FALSE(context->GetConnected());
    Manager->PutDatabaseContext(context);

    TStringArray tables;
    Manager->GetDatabaseContext(u"Shop", nullptr)->GetTableNames(tables);
    // Orders, Uniq, Bare and Secret: the encrypted table is listed too.
    EXPECT_EQ(tables.size(), 4u);
    // The encrypted table opens with the password from the list.
    Manager->AddDataSet(u"Shop", u"Secret", u"", false);
    Manager->AddDataSetCommand(u"Shop", u"Secret", u"Select", u"", u"SELECT A FROM Secret", false);
    EXPECT_EQ(Rows(u"Secret"), "{\"Rows\":[{\"A\":42}]}");
}

TEST_F(OSPRAXBackEnd, AWrongTablePasswordFailsWithoutAPrompt)
{
    TCVNObjectProperties settings(TCVNDatabase::PropertiesBuckets);
    settings.SetValue(u"DatabaseName", Variant(UTF8ToString(Dir.Path())));
    settings.SetValue(u"TablePasswords", Variant(u"wrong"));
    // Same directory as Shop but another password list, so the password is the only difference
    // between this failure and the successful read of Secret.
    Manager->AddDatabase(u"Locked", u"", etOSPRAX, settings);
    Manager->AddDataSet(u"Locked", u"Secret", u"", false);
    Manager->AddDataSetCommand(u"Locked", u"Secret", u"Select", u"", u"SELECT A FROM Secret", false);
    TCVNHTTPParameters parameters;
    TCVNJSONWriter writer(dtfRaw, 3, true);
    try {
        Manager->GetDataSetRows(u"Locked", u"Secret", &parameters, nullptr, writer);
        FAIL() << "the table opened";
    } catch (const osprax::EOSPRAXEngineError& e) {
        // The numeric code is compared and the text is only printed on a mismatch, so the wording
        // of the message may change freely.
        EXPECT_EQ(e.ErrorCode(), 10498) << e.what();
    }
}

TEST_F(OSPRAXBackEnd, KeyClausesOfTheGeneratedCommands)
{
    // The key is declared NOCASE, so both sides are folded to upper case and 'A1' finds the row
    // 'a1'. The prefix goes into the parameter name only, not the column.
    EXPECT_EQ(KeyClause(u"Orders", u"Old_"), "UPPER(\"Code\") = UPPER(:Old_Code)");
    // Without a primary key the unique index ByA supplies the column; an integer needs no case
    // folding.
    EXPECT_EQ(KeyClause(u"Uniq", u""), "\"A\" = :A");
    // A table with neither gives an empty clause, not an error.
    EXPECT_EQ(KeyClause(u"Bare", u"Old_"), "");
}

// The steps build on each other: the row c3 committed first is still there when the failing
// transaction is compared. As an example of the date values, 2024-05-01 is 19844 days after
// 1970-01-01, and 19844 times 86400000 gives 1714521600000.
TEST_F(OSPRAXBackEnd, RowsTransactionsAndCommandMessages)
{
    // Dates travel as milliseconds since 1970; the primary index orders "B2" before "a1".
    EXPECT_EQ(Rows(u"Orders"), "{\"Rows\":[{\"Code\":\"B2\",\"Order Date\":1717286400000,\"Qty\":4,\"Note\":null},"
                               "{\"Code\":\"a1\",\"Order Date\":1714521600000,\"Qty\":3,\"Note\":\"first\"}]}");
    // "Order Date" reaches the parameter Order_Date.
    Commit("{\"Operations\":[{\"DataSet\":\"Orders\",\"RowSet\":1,\"Operation\":1,\"BeforeRow\":null,"
           "\"AfterRow\":{\"Code\":\"c3\",\"Order Date\":1738281600000,\"Qty\":5,\"Note\":\"inserted\"}}]}");
    // Searches for the row anywhere in the output, so its place in the sort order is not tested.
    // The value sent, 2025-01-31, must come back unchanged.
    EXPECT_NE(Rows(u"Orders").find("{\"Code\":\"c3\",\"Order Date\":1738281600000,\"Qty\":5,\"Note\":\"inserted\"}"),
              std::string::npos);
    // The third operation fails: nothing of the first two stays.
    const std::string before = Rows(u"Orders");
    // The inserts of d4 and e5 are valid by themselves. The delete of "zz" matches no row, and
    // zero affected rows counts as an error, which has to undo both inserts.
    try {
        Commit("{\"Operations\":["
               "{\"DataSet\":\"Orders\",\"RowSet\":1,\"Operation\":1,\"BeforeRow\":null,"
               "\"AfterRow\":{\"Code\":\"d4\",\"Order Date\":null,\"Qty\":1,\"Note\":null}},"
               "{\"DataSet\":\"Orders\",\"RowSet\":1,\"Operation\":1,\"BeforeRow\":null,"
               "\"AfterRow\":{\"Code\":\"e5\",\"Order Date\":null,\"Qty\":2,\"Note\":null}},"
               "{\"DataSet\":\"Orders\",\"RowSet\":1,\"Operation\":3,\"BeforeRow\":{\"Code\":\"zz\"},\"AfterRow\":null}"
               "]}");
        FAIL() << "the transaction was committed";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("No rows affected by the Delete command execution for the Orders dataset"),
                  std::string::npos)
            << e.what();
    }
    // Comparing the whole output shows that d4 and e5 are gone and also that the earlier rows are
    // untouched.
    EXPECT_EQ(Rows(u"Orders"), before);
    // A command without SQL.
    Manager->AddDataSet(u"Shop", u"Blank", u"", false);
    // Blanks alone count as no SQL. The command is accepted here, and the error comes only when
    // the rows are requested.
    Manager->AddDataSetCommand(u"Shop", u"Blank", u"Select", u"", u"   ", false);
    EXPECT_EQ(cvntest::ErrorOf([&] { Rows(u"Blank"); }), "The SQL is missing in the Select command for the Blank dataset");
}
