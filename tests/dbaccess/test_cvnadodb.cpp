// The ADO back-end on real ODBC drivers, SQLite (embedded, no server) and PostgreSQL (a server started for the
// tests): columns and rows JSON of every common type, the standard commands generated from the table, BLOBs
// byte-exact through their load URLs, values always bound as parameters, and client transactions that are all or
// nothing.
#include <gtest/gtest.h>

#include "tests/cvntestutil.h"

#include "dbaccess/cvnadodb.h"
#include "memengine.h"
#include "net/cvnhttpcommon.h"
#include "pgserver.h"
#include "platform/odbc.h"

using namespace memengine;

// The PostgreSQL driver does not free what it allocates for a statement that is prepared and described but never
// executed (a statement whose request failed before it ran); those allocations are the driver's own.
extern "C" const char* __lsan_default_suppressions() { return "leak:psqlodbcw.so\n"; }

namespace {

using cvntest::ErrorOf;

// Both privilege hooks are empty, so this manager keeps no count of granted privileges. The ADO
// tests pass a null session throughout and so need none.
class TADOManager : public TCVNDatabaseManager {
public:
    void ReferenceGrantedPrivilege(std::u16string_view) override {}
    void DereferenceGrantedPrivilege(std::u16string_view) override {}
};

// A long text: several pieces of the driver's text buffer.
std::string LongNotes()
{
    // The text is built anew on each call and depends on nothing else, so the inserted row, the
    // request and the expected JSON agree. It holds no quote or backslash and can stand unescaped
    // both in an SQL literal and in JSON.
    std::string notes;
    for (int i = 0; notes.size() < 10000; ++i)
        notes += "line " + std::to_string(i) + " \xE2\x9C\x93 ";
    return notes;
}

TBytes PhotoBytes()
{
    TBytes bytes(100000);
    // Within 256 consecutive bytes i * 7 takes each byte value once, so zeros, line ends and
    // quotes all occur. The i / 256 term shifts each following run by one: byte 0 is 0 and byte
    // 256 is 1. A block of 256 bytes that is lost or swapped with its neighbour therefore shows
    // up.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

std::string Hex(const TBytes& ABytes)
{
    // The high half of the byte comes first, so 0x1A becomes "1A". Comparing two such strings
    // gives a readable failure message for bytes that cannot be printed.
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t b : ABytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// The expected JSON of an Items row that holds the full set of values (row 1 as the tests write it).
std::string FullRow(int AID, const std::string& AName = "Zo\xC3\xAB \xE2\x9C\x93")
{
    const std::string id = std::to_string(AID);
    // Big is 2 to the power of 53 plus 1, which a double cannot hold, so a detour through floating
    // point would change it. Day and Stamp are milliseconds since 1970. At counts the time from
    // 1899-12-30: that day is -2209161600000, and 13:45:30 adds 49530000. Photo is the load URL
    // built from the key, not the bytes, and the writer escapes the slash of the content type.
    return "{\"ID\":" + id +
           ",\"Big\":9007199254740993,\"Small\":-7,\"Flag\":true,\"Ratio\":0.25,\"Price\":12.5,\"Exact\":1.23456789,"
           "\"Day\":1709164800000,\"At\":-2209112070000,\"Stamp\":1709214330125,\"Name\":\"" +
           AName + "\",\"Code\":\"ABCDE\",\"Notes\":\"" + LongNotes() + "\",\"Photo\":\"?column=Photo&ID=" + id +
           "\",\"Photo_ContentType\":\"image\\/png\",\"Unit Price\":3}";
}

std::string NullRow(int AID)
{
    const std::string id = std::to_string(AID);
    // This is what a row inserted with nothing but its key looks like. A null BLOB is written as
    // null and not as a load URL, so a client can tell it apart without a request.
    return "{\"ID\":" + id +
           ",\"Big\":null,\"Small\":null,\"Flag\":null,\"Ratio\":null,\"Price\":null,\"Exact\":null,\"Day\":null,"
           "\"At\":null,\"Stamp\":null,\"Name\":null,\"Code\":null,\"Notes\":null,\"Photo\":null,"
           "\"Photo_ContentType\":null,\"Unit Price\":null}";
}

// The same values as a row object of a client transaction.
std::string FullRowJSON(int AID, int ARowID, const std::string& AName = "Zo\\u00EB \xE2\x9C\x93")
{
    return "{\"CVNRowID\": " + std::to_string(ARowID) + ", \"ID\": " + std::to_string(AID) +
           ", \"Big\": 9007199254740993, \"Small\": -7, \"Flag\": true, \"Ratio\": 0.25, \"Price\": 12.5, "
           "\"Exact\": \"1.23456789\", \"Day\": 1709164800000, \"At\": -2209112070000, \"Stamp\": 1709214330125, "
           "\"Name\": \"" + AName + "\", \"Code\": \"ABCDE\", \"Notes\": \"" +
           LongNotes() + "\", \"Photo\": \"?column=Photo&ID=1\", \"Photo_ContentType\": \"image/png\", \"Unit Price\": 3}";
}

// Holds what differs between the drivers, so that the test bodies can stay the same. InsertItems
// must contain the mark %NOTES%, which SetUp replaces with the long text, and its values must be
// the ones FullRow expects.
struct TBackEnd {
    const char* Name;
    const char* CreateItems;
    const char* InsertItems;
    const char* CreateDocs;
    const char* Columns; // the columns JSON of Items
};

// The three integer widths all report Type 3, and double and numeric both report Type 4. Price and
// Exact have a null Scale here although they are declared with 2 and 8 decimals; the PostgreSQL
// entry expects those numbers.
const TBackEnd SQLiteBackEnd{
    "SQLite",
    "CREATE TABLE \"Items\" (\"ID\" integer PRIMARY KEY, \"Big\" bigint, \"Small\" smallint, \"Flag\" boolean, "
    "\"Ratio\" double, \"Price\" numeric(10,2), \"Exact\" numeric(20,8), \"Day\" date, \"At\" time, \"Stamp\" "
    "timestamp, \"Name\" varchar(20), \"Code\" char(5), \"Notes\" text, \"Photo\" blob, \"Photo_ContentType\" "
    "varchar(40), \"Unit Price\" integer, CONSTRAINT \"ItemsName\" UNIQUE (\"Name\"))",
    "INSERT INTO \"Items\" VALUES (1, 9007199254740993, -7, 1, 0.25, 12.50, 1.23456789, '2024-02-29', '13:45:30', "
    "'2024-02-29 13:45:30.125', 'Zo\xC3\xAB \xE2\x9C\x93', 'ABCDE', '%NOTES%', NULL, 'image/png', 3)",
    "CREATE TABLE \"Docs\" (\"Code\" varchar(20) PRIMARY KEY, \"Body\" blob)",
    "{\"Columns\":[{\"Name\":\"ID\",\"Type\":3,\"Length\":null,\"Scale\":null},"
    "{\"Name\":\"Big\",\"Type\":3,\"Length\":null,\"Scale\":null},"
    "{\"Name\":\"Small\",\"Type\":3,\"Length\":null,\"Scale\":null},"
    "{\"Name\":\"Flag\",\"Type\":2,\"Length\":null,\"Scale\":null},"
    "{\"Name\":\"Ratio\",\"Type\":4,\"Length\":null,\"Scale\":null},"
    "{\"Name\":\"Price\",\"Type\":4,\"Length\":null,\"Scale\":null},"
    "{\"Name\":\"Exact\",\"Type\":4,\"Length\":null,\"Scale\":null},"
    "{\"Name\":\"Day\",\"Type\":5,\"Length\":null,\"Scale\":null},"
    "{\"Name\":\"At\",\"Type\":6,\"Length\":null,\"Scale\":null},"
    "{\"Name\":\"Stamp\",\"Type\":7,\"Length\":null,\"Scale\":null},"
    "{\"Name\":\"Name\",\"Type\":1,\"Length\":20,\"Scale\":null},"
    "{\"Name\":\"Code\",\"Type\":1,\"Length\":5,\"Scale\":null},"
    "{\"Name\":\"Notes\",\"Type\":9,\"Length\":null,\"Scale\":null},"
    "{\"Name\":\"Photo\",\"Type\":8,\"Length\":null,\"Scale\":null},"
    "{\"Name\":\"Photo_ContentType\",\"Type\":1,\"Length\":40,\"Scale\":null},"
    "{\"Name\":\"Unit Price\",\"Type\":3,\"Length\":null,\"Scale\":null}]}",
};

// Differs from the SQLite entry in the type names double precision and bytea, in the literal true
// for Flag, and in the Scale of Price (2) and Exact (8). The stored values are the same, so
// FullRow serves both.
const TBackEnd PostgreSQLBackEnd{
    "PostgreSQL",
    "CREATE TABLE \"Items\" (\"ID\" integer PRIMARY KEY, \"Big\" bigint, \"Small\" smallint, \"Flag\" boolean, "
    "\"Ratio\" double precision, \"Price\" numeric(10,2), \"Exact\" numeric(20,8), \"Day\" date, \"At\" time, "
    "\"Stamp\" timestamp, \"Name\" varchar(20), \"Code\" char(5), \"Notes\" text, \"Photo\" bytea, "
    "\"Photo_ContentType\" varchar(40), \"Unit Price\" integer, CONSTRAINT \"ItemsName\" UNIQUE (\"Name\"))",
    "INSERT INTO \"Items\" VALUES (1, 9007199254740993, -7, true, 0.25, 12.50, 1.23456789, '2024-02-29', "
    "'13:45:30', '2024-02-29 13:45:30.125', 'Zo\xC3\xAB \xE2\x9C\x93', 'ABCDE', '%NOTES%', NULL, 'image/png', 3)",
    "CREATE TABLE \"Docs\" (\"Code\" varchar(20) PRIMARY KEY, \"Body\" bytea)",
    "{\"Columns\":[{\"Name\":\"ID\",\"Type\":3,\"Length\":null,\"Scale\":null},"
    "{\"Name\":\"Big\",\"Type\":3,\"Length\":null,\"Scale\":null},"
    "{\"Name\":\"Small\",\"Type\":3,\"Length\":null,\"Scale\":null},"
    "{\"Name\":\"Flag\",\"Type\":2,\"Length\":null,\"Scale\":null},"
    "{\"Name\":\"Ratio\",\"Type\":4,\"Length\":null,\"Scale\":null},"
    "{\"Name\":\"Price\",\"Type\":4,\"Length\":null,\"Scale\":2},"
    "{\"Name\":\"Exact\",\"Type\":4,\"Length\":null,\"Scale\":8},"
    "{\"Name\":\"Day\",\"Type\":5,\"Length\":null,\"Scale\":null},"
    "{\"Name\":\"At\",\"Type\":6,\"Length\":null,\"Scale\":null},"
    "{\"Name\":\"Stamp\",\"Type\":7,\"Length\":null,\"Scale\":null},"
    "{\"Name\":\"Name\",\"Type\":1,\"Length\":20,\"Scale\":null},"
    "{\"Name\":\"Code\",\"Type\":1,\"Length\":5,\"Scale\":null},"
    "{\"Name\":\"Notes\",\"Type\":9,\"Length\":null,\"Scale\":null},"
    "{\"Name\":\"Photo\",\"Type\":8,\"Length\":null,\"Scale\":null},"
    "{\"Name\":\"Photo_ContentType\",\"Type\":1,\"Length\":40,\"Scale\":null},"
    "{\"Name\":\"Unit Price\",\"Type\":3,\"Length\":null,\"Scale\":null}]}",
};

// GoogleTest finds this function by the namespace of its argument and uses it to show the
// parameter in messages. It has to stay in the namespace of TBackEnd; otherwise the raw bytes of
// the struct would be printed.
void PrintTo(const TBackEnd& ABackEnd, std::ostream* AStream) { *AStream << ABackEnd.Name; }

// Each test runs once per back-end on newly created Items and Docs tables and with its own
// Manager, so definitions made by one test do not reach the next. Only the PostgreSQL server is
// shared, through the static members.
class ADOBackEnds : public ::testing::TestWithParam<TBackEnd> {
protected:
    // The server starts with the first PostgreSQL test of the program and stops after the last.
    static void StartServer()
    {
        // The pointer is set even when the start failed, so a failed start is tried only once. The
        // later PostgreSQL tests then find ServerStarted false and skip with the same
        // ServerProblem.
        if (Server != nullptr)
            return;
        Server = new pgtest::TPostgresServer;
        ServerStarted = Server->Start(ServerProblem);
    }
    static void TearDownTestSuite()
    {
        // When no PostgreSQL test ran the pointer is null, and deleting null does nothing. Setting
        // it back to null lets a repeated run in the same process start a server again.
        delete Server;
        Server = nullptr;
    }

    void SetUp() override
    {
        const TBackEnd& backEnd = GetParam();
        if (std::string(backEnd.Name) == "PostgreSQL") {
            StartServer();
            // A skip in SetUp keeps the test body from running, but TearDown still runs. FFolder
            // is empty at that point, so nothing is removed.
            if (!ServerStarted)
                GTEST_SKIP() << "PostgreSQL tests skipped: " << ServerProblem;
            FConnectionString = UTF8ToString(Server->ConnectionString());
        } else {
            // mkdtemp overwrites the six X characters in the string's own buffer, so afterwards
            // the pattern is the name of the new folder. Every SQLite test gets a folder of its
            // own and so never opens the database file of another test.
            std::string pattern = ::testing::TempDir() + "cvnsqlite.XXXXXX";
            ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
            FFolder = pattern;
            FConnectionString =
                UTF8ToString("DRIVER=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so;Database=" + FFolder + "/shop.db");
        }
        // The PostgreSQL server outlives a single test, so the tables of the test before are
        // usually still there. A new SQLite file has none, which is why the statements say IF
        // EXISTS.
        Exec("DROP TABLE IF EXISTS \"Items\"");
        Exec("DROP TABLE IF EXISTS \"Docs\"");
        Exec(backEnd.CreateItems);
        Exec(backEnd.CreateDocs);
        std::string insert = backEnd.InsertItems;
        // The 7 is the length of %NOTES%. A back-end without the mark makes find return npos, and
        // replace then throws instead of inserting a row with the wrong text.
        insert.replace(insert.find("%NOTES%"), 7, LongNotes());
        Exec(insert);
        // Row 2 gets only its key. It is the row that NullRow describes, and the one the
        // transaction tests delete.
        Exec("INSERT INTO \"Items\" (\"ID\") VALUES (2)");

        TCVNObjectProperties settings(TCVNDatabase::PropertiesBuckets);
        settings.SetValue(u"ConnectionString", Variant(FConnectionString));
        settings.SetValue(u"CommandTimeout", Variant(int32_t(20)));
        Manager.AddDatabase(u"Shop", u"", etADO, settings);
        // The commands are generated from the columns and keys of the real tables, so this has to
        // come after the CREATE statements. Dataset and table share a name here, which is why the
        // same variable is passed twice.
        for (const char16_t* name : {u"Items", u"Docs"}) {
            Manager.AddDataSet(u"Shop", name, u"", false);
            Manager.GenerateDataSetCommands(u"Shop", name, nullptr, TCVNGenerateOptions{true, true, true, false, true, true, true},
                                            name);
        }
        // Rows in key order (a server returns them in any order otherwise).
        Manager.UpdateDataSetCommand(u"Shop", u"Items", u"Select", u"", u"SELECT * FROM \"Items\" ORDER BY \"ID\"", false);
    }

    void TearDown() override
    {
        // FFolder is filled only on the SQLite path, so for PostgreSQL no command is run.
        if (!FFolder.empty())
            cvntest::RunCommand("rm -rf '" + FFolder + "'");
    }

    void Exec(const std::string& ASQL)
    {
        // Every statement gets a connection of its own that is closed on return, so nothing stays
        // open or locked beside the manager's connections. The statement is declared after the
        // connection and is therefore destroyed before it, as a statement handle belongs to its
        // connection.
        TODBCConnection connection;
        connection.Open(FConnectionString);
        TODBCStatement statement(connection);
        statement.ExecuteDirect(UTF8ToString(ASQL));
    }

    std::string Rows(std::u16string_view ADataSet, std::u16string_view AQuery = u"")
    {
        TCVNHTTPParameters parameters;
        // AQuery is the text of a URL query, already percent-encoded by the caller, and its names
        // select the command parameters to bind. With the default empty text no parameter gets a
        // value.
        parameters.SetEncodedText(AQuery);
        TCVNJSONWriter writer(dtfRaw, 3, true);
        Manager.GetDataSetRows(u"Shop", ADataSet, &parameters, nullptr, writer);
        return U8(writer.Output());
    }

    std::string Commit(const std::string& ARequest)
    {
        TCVNJSONReader reader;
        reader.Initialize(UTF8ToString(ARequest));
        TCVNJSONWriter writer(dtfRaw, 3, true);
        // A transaction that fails throws and returns no answer, so tests of failures wrap this
        // call in ErrorOf and read the message there.
        Manager.CommitDatabaseTransaction(u"Shop", reader, writer, nullptr);
        return U8(writer.Output());
    }

    // Loads a BLOB through the dataset's "Update" + column command, as a server application's row does.
    void StoreBlob(std::u16string_view ADataSet, std::u16string_view AKeyName, TCVNValue AKey,
                   std::u16string_view AColumn, const TBytes& ABytes, const char16_t* AContentType = nullptr)
    {
        std::unique_ptr<TCVNDatabaseContext> context = Manager.GetDatabaseContext(u"Shop", nullptr);
        context->Connect();
        // The order of the columns matters, because LoadStream takes an index: the key is column 0
        // and the BLOB column 1. The BLOB column's value is its length, while the bytes travel in
        // the stream. The content type goes into a third column, named after the BLOB with
        // _ContentType appended.
        TTestRow row;
        row.Add(String(AKeyName), ctInteger, std::move(AKey));
        row.Add(String(AColumn), ctBlob, TCVNValue(static_cast<int64_t>(ABytes.size())));
        row.LoadStream(1, ABytes);
        if (AContentType != nullptr)
            row.Add(String(AColumn) + u"_ContentType", ctString, TCVNValue(AContentType));
        context->GetDataSetContext(ADataSet)->UpdateBlobColumns(row, nullptr);
        // Gives the context back to its pool and leaves the local pointer null. The BLOB has been
        // written by then, so the next request of the test sees it.
        Manager.PutDatabaseContext(context);
    }

    TBytes FetchBlob(std::u16string_view ADataSet, std::u16string_view AColumn, std::u16string_view AURLQuery,
                     String* AContentType = nullptr)
    {
        TCVNHTTPParameters parameters;
        parameters.SetEncodedText(AURLQuery);
        TBytes bytes;
        String contentType;
        // The key in the query picks the row. AURLQuery may be the load URL exactly as the rows
        // carry it: its column entry is passed along, while AColumn decides which BLOB is read. A
        // null BLOB gives an empty array, not an error.
        Manager.GetDataSetRowColumn(u"Shop", ADataSet, AColumn, bytes, &parameters, contentType, nullptr);
        if (AContentType != nullptr)
            *AContentType = contentType;
        return bytes;
    }

    // These are shared by all tests of the suite: the first PostgreSQL test fills them and
    // TearDownTestSuite clears the pointer.
    static pgtest::TPostgresServer* Server;
    static bool ServerStarted;
    static std::string ServerProblem;

    TADOManager Manager;
    // The same string serves the manager, through its settings, and the direct connections of Exec
    // and of the tests that use the ADO and ODBC classes themselves.
    String FConnectionString;
    std::string FFolder;
};

pgtest::TPostgresServer* ADOBackEnds::Server = nullptr;
bool ADOBackEnds::ServerStarted = false;
std::string ADOBackEnds::ServerProblem;

// Long texts make whole-string failures unreadable: the first difference with some text around it.
::testing::AssertionResult SameText(const std::string& AActual, const std::string& AExpected)
{
    if (AActual == AExpected)
        return ::testing::AssertionSuccess();
    // The scan stops at the end of the shorter text, so when one text is the start of the other,
    // the position reported is the shorter one's length.
    size_t at = 0;
    while (at < AActual.size() && at < AExpected.size() && AActual[at] == AExpected[at])
        ++at;
    // Shows 160 bytes from at most 60 before the difference: a difference at 1000 prints from 940,
    // one at 30 prints from 0. The start never exceeds either length, so substr cannot throw.
    const size_t from = at > 60 ? at - 60 : 0;
    return ::testing::AssertionFailure() << "first difference at " << at << "\n  actual:   ..."
                                         << AActual.substr(from, 160) << "\n  expected: ..."
                                         << AExpected.substr(from, 160);
}

std::string RowsOf(std::initializer_list<std::string> ARows)
{
    std::string out = "{\"Rows\":[";
    bool first = true;
    for (const std::string& row : ARows) {
        // The comma goes before each row except the first, so no list ends with one, and an empty
        // list gives {"Rows":[]}.
        out += (first ? "" : ",") + row;
        first = false;
    }
    return out + "]}";
}

} // namespace

TEST_P(ADOBackEnds, ColumnsRowsAndGeneratedCommandsOfEveryCommonType)
{
    TCVNJSONWriter columns(dtfRaw, 3, true);
    TCVNHTTPParameters clob;
    // Asks for long text columns to be told apart from short ones: the expected columns give Notes
    // Type 9 and no length, while Name and Code have Type 1 and their declared lengths.
    clob.SetText(u"clobcolumns=true");
    Manager.GetDataSetColumns(u"Shop", u"Items", &clob, nullptr, columns);
    EXPECT_EQ(U8(columns.Output()), GetParam().Columns);

    // SetUp left the Photo of row 1 null, and FullRow expects a load URL there, so the BLOB has to
    // be stored before the rows are compared.
    StoreBlob(u"Items", u"ID", TCVNValue(1), u"Photo", PhotoBytes(), u"image/png");
    EXPECT_TRUE(SameText(Rows(u"Items"), RowsOf({FullRow(1), NullRow(2)})));

    // The generated commands leave the BLOB and its content type to their own commands and key on the primary key.
    auto* items = static_cast<TCVNDataSet*>(
        static_cast<TCVNDatabase*>(Manager.Instances().Get(u"Shop"))->DataSetsLocked().Get(u"Items"));
    // The Insert names 14 of the 16 columns; Photo and Photo_ContentType are missing. A blank
    // cannot stand in a parameter name, so the column "Unit Price" is bound through :Unit_Price.
    // The line ends are CR LF and are part of the comparison.
    EXPECT_EQ(U8(items->NeedCommand(u"Insert")->SQL()),
              "INSERT INTO \"Items\"\r\n(\r\n\"ID\",\r\n\"Big\",\r\n\"Small\",\r\n\"Flag\",\r\n\"Ratio\",\r\n\"Price\",\r\n"
              "\"Exact\",\r\n\"Day\",\r\n\"At\",\r\n\"Stamp\",\r\n\"Name\",\r\n\"Code\",\r\n\"Notes\",\r\n\"Unit Price\"\r\n"
              ")\r\nVALUES\r\n(\r\n:ID,\r\n:Big,\r\n:Small,\r\n:Flag,\r\n:Ratio,\r\n:Price,\r\n:Exact,\r\n:Day,\r\n:At,\r\n"
              ":Stamp,\r\n:Name,\r\n:Code,\r\n:Notes,\r\n:Unit_Price\r\n)");
    EXPECT_EQ(U8(items->NeedCommand(u"Delete")->SQL()), "DELETE FROM \"Items\"\r\nWHERE \"ID\" = :ID");
    // The name is "Update" followed by the column name. This is the command that StoreBlob relies
    // on, and it finds the row by the primary key alone.
    EXPECT_EQ(U8(items->NeedCommand(u"UpdatePhoto")->SQL()),
              "UPDATE \"Items\" SET\r\n\"Photo\" = :Photo\r\nWHERE \"ID\" = :ID");

    // The BLOB comes back byte for byte by the URL of its row.
    String contentType;
    EXPECT_EQ(Hex(FetchBlob(u"Items", u"Photo", u"column=Photo&ID=1", &contentType)), Hex(PhotoBytes()));
    // The row stores image/png, but the content type returned is the general one, because the
    // generated BLOB select reads only the BLOB column.
    EXPECT_EQ(contentType, u"application/octet-stream");
    EXPECT_TRUE(FetchBlob(u"Items", u"Photo", u"column=Photo&ID=2").empty());

    // A text key with URL characters is percent-encoded in the URL and finds its row again.
    EXPECT_EQ(Commit(R"({"Operations": [{"DataSet": "Docs", "RowSet": 2, "Operation": 1, "BeforeRow": null,
                         "AfterRow": {"Code": "a&b=c d#e"}}]})"),
              "{\"Rows\":[{\"RowSet\":2,\"CVNRowID\":0,\"Row\":{}}]}");
    // These bytes are the ones text handling tends to spoil: a leading and a trailing zero, CR LF,
    // 0x1A, and 0xFF, which is never valid in UTF-8.
    const TBytes body{0x00, 0x0D, 0x0A, 0x1A, 0xFF, 0x00};
    // The BLOB command is an UPDATE, so the row must already exist; the transaction above inserted
    // it with its key only.
    StoreBlob(u"Docs", u"Code", TCVNValue(u"a&b=c d#e"), u"Body", body);
    // In the URL & becomes %26, = becomes %3D, the blank %20 and # becomes %23. Left as they are,
    // & would end the value early and # would cut off the query. The Code value itself is plain
    // JSON text and is not encoded.
    EXPECT_EQ(Rows(u"Docs"), "{\"Rows\":[{\"Code\":\"a&b=c d#e\",\"Body\":\"?column=Body&Code=a%26b%3Dc%20d%23e\"}]}");
    EXPECT_EQ(Hex(FetchBlob(u"Docs", u"Body", u"column=Body&Code=a%26b%3Dc%20d%23e")), Hex(body));

    TStringArray tables;
    Manager.GetDatabaseTables(u"Shop", tables, nullptr);
    EXPECT_NE(std::find(tables.begin(), tables.end(), u"Items"), tables.end());
}

TEST_P(ADOBackEnds, ValuesAreBoundAsParametersNeverAsSQLText)
{
    Manager.AddDataSet(u"Shop", u"ByName", u"", false);
    Manager.AddDataSetCommand(u"Shop", u"ByName", u"Select", u"",
                              u"SELECT \"ID\", \"Name\" FROM \"Items\" WHERE \"Name\" = :Name OR \"ID\" = :ID", false);
    // Pasted into the SQL between quotes, this value would turn the condition into Name = 'x' OR
    // '1'='1' and return every row. Bound as a parameter it equals only the stored name, so
    // exactly row 3 comes back.
    const std::string evil = "x' OR '1'='1";
    EXPECT_EQ(Commit(R"({"Operations": [{"DataSet": "Items", "RowSet": 1, "Operation": 1, "BeforeRow": null,
                         "AfterRow": {"ID": 3, "Name": "x' OR '1'='1"}}]})"),
              "{\"Rows\":[{\"RowSet\":1,\"CVNRowID\":0,\"Row\":{}}]}");
    const String query = u"Name=" + EncodeURLComponent(UTF8ToString(evil));
    EXPECT_EQ(Rows(u"ByName", query), "{\"Rows\":[{\"ID\":3,\"Name\":\"x' OR '1'='1\"}]}");
    EXPECT_EQ(Rows(u"ByName", u"Name=" + EncodeURLComponent(u"nobody' OR '1'='1")), "{\"Rows\":[]}");
    // The statement in the value must not run: the search finds no row, and the list of tables at
    // the end of the test still has Items.
    EXPECT_EQ(Rows(u"ByName", u"Name=" + EncodeURLComponent(u"'; DROP TABLE \"Items\"; --")), "{\"Rows\":[]}");
    // An integer parameter takes the text as a whole or not at all. Reading just the leading 1
    // would have found row 1 instead of raising an error.
    EXPECT_EQ(ErrorOf([&] { Rows(u"ByName", u"ID=" + EncodeURLComponent(u"1 OR 1=1")); }),
              "'1 OR 1=1' is not a valid integer value");
    TStringArray tables;
    Manager.GetDatabaseTables(u"Shop", tables, nullptr);
    EXPECT_NE(std::find(tables.begin(), tables.end(), u"Items"), tables.end());
}

TEST_P(ADOBackEnds, ATransactionOfInsertUpdateAndDeleteIsCommitted)
{
    StoreBlob(u"Items", u"ID", TCVNValue(1), u"Photo", PhotoBytes(), u"image/png");
    // Operation 1 inserts the AfterRow, 3 deletes the row of the BeforeRow and 2 updates. The
    // update sends the same values before and after, so any value that does not survive its
    // parameter shows as a change in row 1.
    const std::string answer = Commit(
        "{\"Operations\": ["
        "{\"DataSet\": \"Items\", \"RowSet\": 1, \"Operation\": 1, \"BeforeRow\": null, \"AfterRow\": " +
        FullRowJSON(10, 5, "Ten") +
        "},"
        "{\"DataSet\": \"Items\", \"RowSet\": 1, \"Operation\": 3, \"BeforeRow\": {\"ID\": 2}, \"AfterRow\": null},"
        "{\"DataSet\": \"Items\", \"RowSet\": 1, \"Operation\": 2, \"BeforeRow\": " +
        FullRowJSON(1, 1) + ", \"AfterRow\": " + FullRowJSON(1, 1) +
        "}]}");
    // The insert and the update each answer with their RowSet and CVNRowID (5 and 1) in the order
    // of the operations; the delete has no entry. Row is empty because these commands return no
    // output values.
    EXPECT_EQ(answer, "{\"Rows\":[{\"RowSet\":1,\"CVNRowID\":5,\"Row\":{}},{\"RowSet\":1,\"CVNRowID\":1,\"Row\":{}}]}");
    // Every type went in through its parameter and comes back as it was; the update kept the BLOB.
    // The content type belongs with its BLOB: the generated Insert and Update leave both to the BLOB commands, so
    // the new row's BLOB is null.
    std::string row10 = FullRow(10, "Ten");
    // The number is the length of the text replaced: 12 for the quoted content type with its
    // escaped slash, and 21 below for the quoted URL ending in ID=10. A change of either text
    // needs a new length, or the JSON is cut in the wrong place.
    row10.replace(row10.find("\"image\\/png\""), 12, "null");
    row10.replace(row10.find("\"?column=Photo&ID=10\""), 21, "null");
    EXPECT_TRUE(SameText(Rows(u"Items"), RowsOf({FullRow(1), row10})));
    EXPECT_EQ(Hex(FetchBlob(u"Items", u"Photo", u"column=Photo&ID=1")), Hex(PhotoBytes()));
}

TEST_P(ADOBackEnds, ATransactionWhoseThirdOperationFailsLeavesEveryRowAsItWas)
{
    const std::string before = Rows(u"Items");
    // Both operations would succeed on their own, so by the time the third fails there is an
    // inserted row 20 and a deleted row 2 to undo.
    const std::string first =
        "{\"DataSet\": \"Items\", \"RowSet\": 1, \"Operation\": 1, \"BeforeRow\": null, \"AfterRow\": {\"ID\": 20, "
        "\"Name\": \"New\"}},"
        "{\"DataSet\": \"Items\", \"RowSet\": 1, \"Operation\": 3, \"BeforeRow\": {\"ID\": 2}, \"AfterRow\": null},";
    // A null Error stands for a message that starts with the driver's own words, which differ
    // between the back-ends; there only the row values at its end are checked. The other messages
    // are compared from their start, up to the length given here.
    struct {
        const char* Third;
        const char* Error; // the start of the message
    } cases[] = {
        // The unique name of row 1 again: the data source refuses it.
        {R"({"DataSet": "Items", "RowSet": 1, "Operation": 1, "BeforeRow": null,
             "AfterRow": {"ID": 21, "Name": "Zo\u00EB \u2713"}})",
         nullptr},
        {R"({"DataSet": "Items", "RowSet": 1, "Operation": 2, "BeforeRow": {"ID": 99}, "AfterRow": {"ID": 99}})",
         "No rows affected by the Update command execution for the Items dataset:\r\n\r\nRow values:\r\n99\r\nnull"},
        {R"({"DataSet": "Items", "RowSet": 1, "Operation": 4, "BeforeRow": null, "AfterRow": null})",
         "Invalid or unknown operation type 4 specified in the transaction operations"},
        {R"({"DataSet": "Items", "RowSet": 1, "Operation": 1, "AfterRow": null, "BeforeRow": null})",
         "Expected \"BeforeRow\""},
        // Text after the transaction: the body is not one value, and nothing of it is committed.
        {R"({"DataSet": "Items", "RowSet": 1, "Operation": 1, "BeforeRow": null, "AfterRow": {"ID": 22}}]} xyz)",
         "Expected end, instead found xyz at "},
    };
    // The cases run one after another on the same tables. A case that left row 20 behind would
    // also break the next one, whose first operation inserts that key again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Third);
        // The closing brackets are added for every case. The last case already closes the list and
        // the object itself, so for it xyz and these brackets are the text found after the end.
        const std::string error = ErrorOf([&] { Commit("{\"Operations\": [" + first + c.Third + "]}"); });
        if (c.Error != nullptr)
            EXPECT_EQ(error.substr(0, std::string(c.Error).size()), c.Error);
        else
            EXPECT_NE(error.find(":\r\n\r\nRow values:\r\n21\r\n"), std::string::npos) << error;
        EXPECT_TRUE(SameText(Rows(u"Items"), before));
    }
}

TEST_P(ADOBackEnds, ValuesBeyondTheirDeclarationComeBackWhole)
{
    if (std::string(GetParam().Name) != "SQLite")
        GTEST_SKIP() << "only SQLite stores values beyond a column's declared length and width";
    // 4000000000 is beyond a smallint and even a signed 32-bit integer, and the name has 36
    // characters in a varchar(20). A buffer sized only by the declaration would cut both.
    Exec("INSERT INTO \"Items\" (\"ID\", \"Small\", \"Name\") VALUES (3, 4000000000, 'a name longer than "
         "twenty characters')");
    Manager.AddDataSet(u"Shop", u"Wide", u"", false);
    Manager.AddDataSetCommand(u"Shop", u"Wide", u"Select", u"",
                              u"SELECT \"ID\", \"Small\", \"Name\" FROM \"Items\" WHERE \"ID\" = 3", false);
    EXPECT_EQ(Rows(u"Wide"), "{\"Rows\":[{\"ID\":3,\"Small\":4000000000,\"Name\":\"a name longer than twenty "
                             "characters\"}]}");
}

// A forward-only read in blocks holds at most one block and the row before it, yet yields every row whole: text
// longer than any of the first block's and integers wider than their declared width arrive in a later block, and
// First runs the statement again once the first rows are gone. The rows answer (blocks of 1024) matches a whole read.
TEST_P(ADOBackEnds, RowsReadForwardInBlocksHoldOneBlockAndComeBackWhole)
{
    const bool sqlite = std::string(GetParam().Name) == "SQLite";
    // SetUp knows nothing of this table, so the test drops the one an earlier run may have left on
    // the server.
    Exec("DROP TABLE IF EXISTS \"Many\"");
    Exec("CREATE TABLE \"Many\" (\"N\" integer PRIMARY KEY, \"Small\" smallint, \"Name\" varchar(8))");
    Exec("INSERT INTO \"Many\" WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 2500) "
         "SELECT n, n % 100, 'r' || n FROM r");
    // With blocks of 7, row 2000 is the fifth row of block 286 (rows 1996 to 2002), so buffers
    // sized by the first block would be too small for it.
    if (sqlite)
        Exec("UPDATE \"Many\" SET \"Small\" = 4000000000, \"Name\" = 'a name far longer than eight' WHERE "
             "\"N\" = 2000");
    TADOConnection connection;
    connection.SetConnectionString(FConnectionString);
    connection.SetLoginPrompt(false);
    connection.Open();
    TADOQuery query;
    query.SetConnection(&connection);
    query.SetSQL(u"SELECT \"N\", \"Small\", \"Name\" FROM \"Many\" WHERE \"N\" <= :Last ORDER BY \"N\"");
    // The limit is 2100 rows, exactly 300 blocks of 7. The last block is full, so the end is known
    // only after one more fetch comes back empty.
    query.Params().ParamByName(u"Last").SetAsInteger(2100);
    query.SetFetchBlockRows(7);
    query.Open();
    int64_t expected = 1;
    int64_t maxHeld = 0;
    // The counter moves with the cursor, so a row that is skipped, repeated or out of order fails
    // at once. ASSERT ends the test at the first wrong row instead of reporting every row after
    // it.
    for (; !query.Eof(); query.Next(), ++expected) {
        maxHeld = std::max(maxHeld, query.HeldRowCount());
        ASSERT_EQ(query.FieldByName(u"N").AsLargeInt(), expected);
        if (sqlite && expected == 2000) {
            EXPECT_EQ(query.FieldByName(u"Small").AsLargeInt(), 4000000000LL);
            EXPECT_EQ(U8(query.FieldByName(u"Name").AsString()), "a name far longer than eight");
        } else {
            ASSERT_EQ(query.FieldByName(u"Small").AsLargeInt(), expected % 100);
            ASSERT_EQ(U8(query.FieldByName(u"Name").AsString()), "r" + std::to_string(expected));
        }
    }
    EXPECT_EQ(expected, 2101);
    // Eight is the block of 7 plus the one row before it; a query that kept all its rows would
    // reach 2100.
    EXPECT_LE(maxHeld, 8);
    query.First();
    EXPECT_EQ(query.FieldByName(u"N").AsLargeInt(), 1);
    query.Close();

    // The same table read through the manager gives all 2500 rows. In blocks of 1024 these are two
    // full blocks and one of 452, with the wide row 2000 in the second.
    Manager.AddDataSet(u"Shop", u"Many", u"", false);
    Manager.AddDataSetCommand(u"Shop", u"Many", u"Select", u"",
                              u"SELECT \"N\", \"Small\", \"Name\" FROM \"Many\" ORDER BY \"N\"", false);
    std::string whole = "{\"Rows\":[";
    for (int n = 1; n <= 2500; ++n) {
        const bool wide = sqlite && n == 2000;
        whole += std::string(n > 1 ? "," : "") + "{\"N\":" + std::to_string(n) + ",\"Small\":" +
                 (wide ? std::string("4000000000") : std::to_string(n % 100)) + ",\"Name\":\"" +
                 (wide ? std::string("a name far longer than eight") : "r" + std::to_string(n)) + "\"}";
    }
    whole += "]}";
    EXPECT_TRUE(SameText(Rows(u"Many"), whole));
}

// Rows handed over in blocks by the driver (PostgreSQL; SQLite's driver cannot read a long value from a row of a
// block, so it refuses and its rows come one by one) read the same as rows fetched one at a time: 601 rows, so the
// last block ends part-way, with NULLs of every kind in a block, texts longer than their cell every 50th row, a
// column read with a getter of another kind, dates (cells narrower than 8 bytes), and no row after the end.
TEST_P(ADOBackEnds, RowsFetchedInBlocksMatchRowsFetchedOneByOne)
{
    const bool sqlite = std::string(GetParam().Name) == "SQLite";
    Exec("DROP TABLE IF EXISTS \"Block\"");
    Exec("CREATE TABLE \"Block\" (\"N\" integer PRIMARY KEY, \"Note\" varchar(300), \"Amount\" double precision, "
         "\"At\" timestamp, \"Day\" date)");
    // The moduli 7, 5, 3 and 4 differ so that the NULLs of the four columns fall on different
    // rows, and a null mark taken from the wrong column or row is noticed.
    Exec("INSERT INTO \"Block\" WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 601) "
         "SELECT n, CASE WHEN n % 7 = 0 THEN NULL ELSE 'r' || n END, CASE WHEN n % 5 = 0 THEN NULL ELSE n * 0.5 END, "
         "NULL, NULL FROM r");
    Exec("UPDATE \"Block\" SET \"At\" = '2024-01-02 03:04:05' WHERE \"N\" % 3 <> 0");
    Exec("UPDATE \"Block\" SET \"Day\" = '2024-02-29' WHERE \"N\" % 4 <> 0");
    const std::string longText = std::string(290, 'x') + "\xc3\xa9nd"; // 293 characters, 294 bytes
    // Runs after the NULLs are in place and overwrites some of them: row 350 is a multiple of both
    // 7 and 50 and ends up with the long text. Hence the condition n % 7 != 0 || n % 50 == 0 in
    // the loop.
    Exec("UPDATE \"Block\" SET \"Note\" = '" + longText + "' WHERE \"N\" % 50 = 0");

    TODBCConnection connection;
    connection.Open(FConnectionString);
    TODBCStatement statement(connection);
    // N is selected twice so that it can be read once as an integer and once, as column 5, as
    // text.
    statement.Prepare(u"SELECT \"N\", \"Note\", \"Amount\", \"At\", \"N\", \"Day\" FROM \"Block\" ORDER BY \"N\"");
    ASSERT_TRUE(statement.Execute());
    // The list describes the six result columns in the order of the SELECT, by kind and size, and
    // is given after Execute and before the first Fetch. The return value says whether blocks are
    // used; when it is false the loop below works unchanged, one row at a time.
    const bool blocks = statement.FetchInBlocks(
        {{ovInteger, 10}, {ovText, 300}, {ovDouble, 15}, {ovTimeStamp, 26}, {ovInteger, 10}, {ovDate, 10}});
    EXPECT_EQ(blocks, !sqlite);
    EXPECT_EQ(statement.FetchingInBlocks(), blocks);
    int64_t n = 0;
    while (statement.Fetch()) {
        ++n;
        SCOPED_TRACE("row " + std::to_string(n));
        int64_t id = 0;
        ASSERT_TRUE(statement.GetInteger(1, id));
        ASSERT_EQ(id, n);
        String note;
        // The getters return false for NULL and true for a value, so each check compares that
        // result with the rule that filled the column.
        ASSERT_EQ(statement.GetText(2, note), n % 7 != 0 || n % 50 == 0);
        if (n % 7 != 0 || n % 50 == 0) {
            ASSERT_EQ(U8(note), n % 50 == 0 ? longText : "r" + std::to_string(n));
        }
        double amount = -1;
        ASSERT_EQ(statement.GetDouble(3, amount), n % 5 != 0);
        if (n % 5 != 0) {
            ASSERT_EQ(amount, static_cast<double>(n) * 0.5);
        }
        // The milliseconds start at -1 and are expected to be 0, which proves that the getter
        // writes them.
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = -1;
        ASSERT_EQ(statement.GetTimeStamp(4, year, month, day, hour, minute, second, millisecond), n % 3 != 0);
        if (n % 3 != 0) {
            ASSERT_EQ(std::vector<int>({year, month, day, hour, minute, second, millisecond}),
                      std::vector<int>({2024, 1, 2, 3, 4, 5, 0}));
        }
        // An integer column read as text comes from the driver for its row.
        String again;
        ASSERT_TRUE(statement.GetText(5, again));
        ASSERT_EQ(U8(again), std::to_string(n));
        // Dates (six bytes each) after a value read from the driver.
        ASSERT_EQ(statement.GetDate(6, year, month, day), n % 4 != 0);
        if (n % 4 != 0) {
            ASSERT_EQ(std::vector<int>({year, month, day}), std::vector<int>({2024, 2, 29}));
        }
    }
    EXPECT_EQ(n, 601);
    EXPECT_FALSE(statement.Fetch());
    // Closing the cursor also ends the block mode, which belongs to one execution. The statement
    // stays prepared and can be executed again without preparing it.
    statement.CloseCursor();
    EXPECT_FALSE(statement.FetchingInBlocks());

    // The statement runs again without blocks: one row at a time, as before.
    ASSERT_TRUE(statement.Execute());
    int64_t rows = 0;
    while (statement.Fetch())
        ++rows;
    EXPECT_EQ(rows, 601);
}

TEST_P(ADOBackEnds, ConnectionTest)
{
    TCVNObjectProperties settings(TCVNDatabase::PropertiesBuckets);
    settings.SetValue(u"ConnectionString", Variant(FConnectionString));
    TCVNJSONWriter good(dtfRaw, 3, true);
    // The result is written as bare members without braces, since the caller is meant to have
    // opened an object. The name Probe is never added to the manager; the test works from the
    // settings alone.
    Manager.TestDatabase(u"Probe", u"", etADO, settings, good);
    EXPECT_EQ(U8(good.Output()), "\"Result\":true,\"Message\":\"\"");

    // The driver file does not exist, so the connection fails in the driver manager and its
    // message begins with [unixODBC]. The compared start is 36 characters long and ends with that
    // bracket.
    settings.SetValue(u"ConnectionString", Variant(u"DRIVER=/nonexistent/driver.so;PWD=secret"));
    TCVNJSONWriter bad(dtfRaw, 3, true);
    Manager.TestDatabase(u"Probe", u"", etADO, settings, bad);
    EXPECT_EQ(U8(bad.Output()).substr(0, 36), "\"Result\":false,\"Message\":\"[unixODBC]");
    // The message goes to a client, so the password of the connection string must not appear in
    // it.
    EXPECT_EQ(U8(bad.Output()).find("secret"), std::string::npos);
}

// The back-end's Name becomes the end of each test name, as in ConnectionTest/SQLite. GoogleTest
// accepts only letters, digits and underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(Drivers, ADOBackEnds, ::testing::Values(SQLiteBackEnd, PostgreSQLBackEnd),
                         [](const ::testing::TestParamInfo<TBackEnd>& AInfo) { return AInfo.param.Name; });
