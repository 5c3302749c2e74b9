// Data-access framework through its public interface, on the in-memory back-end: definitions, fields and their
// typed reads, opening and moving, prepared statements with rows affected, editing, BLOBs, connections and
// transactions.
#include <gtest/gtest.h>

#include "tests/cvntestutil.h"

#include <functional>

#include "foundation/cvntime.h"
#include "tests/fixtures/memdb.h"

namespace {

using cvntest::ErrorOf;

// Whole days from EncodeDate plus the fraction of a day from EncodeTime, the last argument being
// 10 milliseconds. The same double goes into the table and is compared exactly later, so storage
// must not round it.
const double Joined = EncodeDate(2023, 5, 6) + EncodeTime(7, 8, 9, 10);

// GoogleTest builds a new fixture object for each test, so a test may change or delete rows
// without affecting the next one. Row 1 has a value in each column, row 2 is mostly null, and row
// 3 has just ID, Name and a zero Balance.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TMemTableData& t = FConnection.CreateTable(u"Customers");
        // The last argument marks the field as required: an insert that leaves ID null is refused
        // with "must have a value".
        t.FieldDefs.Add(u"ID", ftInteger, 0, true);
        t.FieldDefs.Add(u"Name", ftWideString, 20);
        // For ftBCD the third argument is the number of decimals, not a length, and it comes back
        // as the field's Scale().
        t.FieldDefs.Add(u"Balance", ftBCD, 2);
        t.FieldDefs.Add(u"Joined", ftDateTime);
        t.FieldDefs.Add(u"Active", ftBoolean);
        t.FieldDefs.Add(u"Big", ftLargeint);
        t.FieldDefs.Add(u"Counter", ftLongWord);
        t.FieldDefs.Add(u"Notes", ftWideMemo);
        t.FieldDefs.Add(u"Photo", ftBlob);
        t.IndexDefs.Add(u"PK", u"ID", {ixPrimary});
        // Values go in column order. Currency counts ten-thousandths, so 123456 is 12.3456. Big is
        // 2^53 + 1, which a double cannot hold, and Counter is 2^32 - 1, which a signed 32-bit
        // integer cannot hold. Photo gives its length of 3 explicitly because its first byte is
        // zero and would otherwise end the string at once.
        FConnection.AddRow(u"Customers",
                           {Variant(1), Variant(u"Ann \u0416"), Variant(Currency(123456)),
                            Variant::FromDateTime(Joined), Variant(true), Variant(9007199254740993LL),
                            Variant(4294967295LL), Variant(u"note \u4E2D"),
                            Variant::FromAnsiString(std::string("\x00\xFF\x10", 3))});
        // This is the one row whose Active is false, and its Active is a real value among nulls.
        // Both facts are relied on by the null checks and by the UPDATE that looks for false.
        FConnection.AddRow(u"Customers", {Variant(2), Variant(u"Bob"), Variant::Null(), Variant::Null(), Variant(false),
                                          Variant::Null(), Variant(7), Variant::Null(), Variant::Null()});
        // Active is null here, not false, so a comparison with false must pass this row by.
        FConnection.AddRow(u"Customers", {Variant(3), Variant(u"Cy"), Variant(Currency(0)), Variant::Null(),
                                          Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(),
                                          Variant::Null()});
        FConnection.Open();
        FQuery.SetConnection(&FConnection);
    }

    // Counts by walking a dataset of its own, so the position and state of FQuery are not
    // disturbed. ATable goes into the SQL text as it stands, without quotes, and the connection
    // must be open.
    int CountRows(const String& ATable)
    {
        TMemDataSet q;
        q.SetConnection(&FConnection);
        q.SetSQL(u"SELECT * FROM " + ATable);
        q.Open();
        int n = 0;
        for (; !q.Eof(); q.Next())
            ++n;
        return n;
    }

    // Declared before FQuery, so it is destroyed after it: members go in reverse order, and the
    // query still has its connection while it is torn down.
    TMemConnection FConnection;
    TMemDataSet FQuery;
};

} // namespace

// Field names are looked up without regard to case: "id", "ID" and "NAME" all find their columns.
TEST_F(DbTest, OpenIterateAndFindFields)
{
    FQuery.SetSQL(u"SELECT * FROM \"Customers\"");
    FQuery.Open();
    EXPECT_EQ(FQuery.State(), dsBrowse);
    EXPECT_EQ(FQuery.FieldCount(), 9);
    EXPECT_TRUE(FQuery.DefaultFields());
    EXPECT_TRUE(FQuery.Bof());
    std::vector<int> ids;
    // Eof turns true when a Next finds no further record, not on reaching the last one. With three
    // rows the third Next sets it, so the body runs for 1, 2 and 3.
    for (FQuery.First(); !FQuery.Eof(); FQuery.Next())
        ids.push_back(FQuery.FieldByName(u"id").AsInteger());
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
    // After the end the last record stays current; Next does nothing more.
    EXPECT_EQ(FQuery.FieldByName(u"ID").AsInteger(), 3);
    FQuery.Next();
    EXPECT_TRUE(FQuery.Eof());
    // FindField returns the address of the field object held in Fields(), or null for an unknown
    // name, where FieldByName raises an error.
    EXPECT_EQ(FQuery.FindField(u"NAME"), &FQuery.Fields()[1]);
    EXPECT_EQ(FQuery.FindField(u"Missing"), nullptr);
    EXPECT_EQ(ErrorOf([&] { FQuery.FieldByName(u"Missing"); }), "Field 'Missing' not found");
    EXPECT_EQ(FQuery.Fields()[2].Scale(), 2);
    EXPECT_EQ(FQuery.Fields()[1].Size(), 20);
    // FieldNo counts from 1, while the index into Fields() counts from 0.
    EXPECT_EQ(FQuery.Fields()[0].FieldNo(), 1);
    EXPECT_TRUE(FQuery.Fields()[0].Required());
    EXPECT_NE(dynamic_cast<TWideMemoField*>(&FQuery.Fields()[7]), nullptr);
    FQuery.Close();
    EXPECT_EQ(FQuery.State(), dsInactive);
    // Fields made by opening go away with Close, so a pointer or reference to one must not be kept
    // beyond it.
    EXPECT_EQ(FQuery.FieldCount(), 0);
    EXPECT_EQ(ErrorOf([&] { FQuery.Next(); }), "Cannot perform this operation on a closed dataset");
}

// Reads one stored value through several typed getters. Row 1 covers the conversions and their
// limits; row 2 covers what the same getters give for null.
TEST_F(DbTest, FieldTypedGettersTable)
{
    FQuery.SetSQL(u"SELECT * FROM Customers");
    FQuery.Open();
    struct Case {
        const char16_t* field;
        const char16_t* asString;
        // Kept as text so that one column can hold either a number or the message of a refused
        // conversion.
        const char* asInteger; // the value, or the error
        int64_t asLargeInt;
        double asFloat;
        bool asBoolean;
    } row1[] = {
        {u"ID", u"1", "1", 1, 1, true},
        {u"Balance", u"12.35", "12", 12, 12.35, true},
        {u"Active", u"true", "1", 1, 1, true},
        {u"Big", u"9007199254740993", "Could not convert variant of type (Int64) into type (Integer)",
         9007199254740993LL, 9007199254740992.0, true},
        {u"Counter", u"4294967295", "Could not convert variant of type (LongWord) into type (Integer)", 4294967295LL,
         4294967295.0, true},
    };
    // Big shows the three outcomes side by side: AsLargeInt returns 9007199254740993 exactly,
    // AsFloat gives the neighbouring double 9007199254740992, and AsInteger raises an error
    // instead of cutting the value down to 32 bits.
    for (const Case& c : row1) {
        TField& f = FQuery.FieldByName(c.field);
        SCOPED_TRACE(StringToUTF8(c.field));
        EXPECT_FALSE(f.IsNull());
        EXPECT_EQ(f.AsString(), c.asString);
        std::string integer;
        // An error is turned into text here, so a refused conversion can be compared like a value
        // and the remaining getters are still checked.
        try {
            integer = std::to_string(f.AsInteger());
        } catch (const Exception& e) {
            integer = e.what();
        }
        EXPECT_EQ(integer, c.asInteger);
        EXPECT_EQ(f.AsLargeInt(), c.asLargeInt);
        EXPECT_DOUBLE_EQ(f.AsFloat(), c.asFloat);
        EXPECT_EQ(f.AsBoolean(), c.asBoolean);
    }
    EXPECT_EQ(FQuery.FieldByName(u"Name").AsString(), u"Ann \u0416");
    // 12.3456 was stored in a column with two decimals, so it reads as 12.35, which is 123500
    // ten-thousandths.
    EXPECT_EQ(FQuery.FieldByName(u"Balance").AsCurrency().Scaled, 123500);
    EXPECT_EQ(FQuery.FieldByName(u"Joined").AsDateTime(), Joined);
    EXPECT_EQ(FQuery.FieldByName(u"Joined").AsString(), u"2023-05-06 07:08:09.010");
    // The variant keeps the unsigned 32-bit type; as a signed integer 4294967295 would not fit.
    EXPECT_EQ(FQuery.FieldByName(u"Counter").AsVariant().VarType(), varLongWord);
    EXPECT_EQ(FQuery.FieldByName(u"Notes").AsString(), u"note \u4E2D");
    EXPECT_EQ(FQuery.FieldByName(u"Photo").AsBytes(), (TBytes{0x00, 0xFF, 0x10}));
    // A dynamic_cast to a reference throws when the field is of another class, so this line also
    // checks which class ftBlob gets.
    auto& photo = dynamic_cast<TBlobField&>(FQuery.FieldByName(u"Photo"));
    EXPECT_EQ(photo.BlobSize(), 3);
    TBytesStream out;
    photo.SaveToStream(out);
    EXPECT_EQ(out.Bytes(), (TBytes{0x00, 0xFF, 0x10}));

    // Row 2: nulls read as defaults.
    FQuery.Next();
    // These are the columns that are null in row 2. ID, Name, Active and Counter have values there
    // and are left out.
    for (const char16_t* name : {u"Balance", u"Joined", u"Big", u"Notes", u"Photo"}) {
        TField& f = FQuery.FieldByName(name);
        SCOPED_TRACE(StringToUTF8(name));
        EXPECT_TRUE(f.IsNull());
        EXPECT_EQ(f.AsString(), u"");
        EXPECT_EQ(f.AsInteger(), 0);
        EXPECT_EQ(f.AsFloat(), 0);
        EXPECT_FALSE(f.AsBoolean());
        // The typed getters cannot tell null from zero or an empty text. AsVariant and IsNull can.
        EXPECT_TRUE(f.AsVariant().IsNull());
    }
    EXPECT_EQ(FQuery.FieldByName(u"Active").AsString(), u"false");
    EXPECT_EQ(dynamic_cast<TBlobField&>(FQuery.FieldByName(u"Photo")).BlobSize(), 0);
}

// Follows one statement through its life: parameters found in the text, typed by Prepare, given
// values, opened, reopened with another value, and replaced by a new text.
TEST_F(DbTest, PreparedSelectTypesParametersAndReopens)
{
    FQuery.SetSQL(u"SELECT \"Name\", \"Counter\" FROM \"Customers\" WHERE \"ID\" = :ID");
    // The parameter list is built when the text is set, so it can be used before Prepare. ASSERT
    // stops the test here because the lines below index into the list.
    ASSERT_EQ(FQuery.Params().Count(), 1);
    FQuery.Prepare();
    EXPECT_TRUE(FQuery.Prepared());
    EXPECT_EQ(FQuery.Params()[0].DataType(), ftInteger); // typed by the column it meets
    // The value arrives as text and must match an integer column, which is why the parameter's
    // type has to be known by now.
    FQuery.Params().ParamByName(u"id").SetText(u"2");
    FQuery.Open();
    EXPECT_EQ(FQuery.FieldCount(), 2);
    // FieldNo is the place in the result, not in the table: Name is the table's second column but
    // the first one selected.
    EXPECT_EQ(FQuery.Fields()[0].FieldNo(), 1);
    EXPECT_EQ(FQuery.FieldByName(u"Name").AsString(), u"Bob");
    FQuery.Close();
    // The new value is set while the dataset is closed and takes effect at the next Open, without
    // another call to Prepare. No row has ID 9, so the result is empty.
    FQuery.Params()[0].SetText(u"9");
    FQuery.Open();
    EXPECT_TRUE(FQuery.IsEmpty());
    EXPECT_TRUE(FQuery.Eof());
    // An empty result still has its fields, and they read as null instead of raising an error.
    EXPECT_TRUE(FQuery.FieldByName(u"Name").IsNull());
    FQuery.Close();
    // A changed text keeps the values of parameters that keep their names.
    FQuery.SetSQL(u"SELECT * FROM Customers WHERE ID = :ID AND Name = :Name");
    // Setting a new text drops the preparation, since it belonged to the old statement. ID keeps
    // its 9, while Name is new and starts as null.
    EXPECT_FALSE(FQuery.Prepared());
    EXPECT_EQ(FQuery.Params().ParamByName(u"ID").AsInteger(), 9);
    EXPECT_TRUE(FQuery.Params().ParamByName(u"Name").IsNull());
}

// The cases run in order on one connection and build on each other. The three rows stay three
// until the INSERT adds a fourth, which gives the count of 4 checked after the loop. Moving or
// adding a case can change the numbers of later ones.
TEST_F(DbTest, ExecuteReportsRowsAffected)
{
    struct Case {
        // Fills in the parameters that the case needs. One left unset is null, which the COALESCE
        // case uses: :Name has no value, so the existing name is written back.
        const char16_t* sql;
        std::function<void(TParams&)> bind;
        // The expected result of ExecSQL. It is -1 for a SELECT, which changes no rows, as
        // distinct from 0 for a change that met no row.
        int64_t rows;
    } cases[] = {
        {u"UPDATE Customers SET Active = :A WHERE Active = :Old", [](TParams& p) {
             p.ParamByName(u"A").SetAsBoolean(true);
             p.ParamByName(u"Old").SetAsBoolean(false);
         },
         1},
        {u"UPDATE Customers SET Name = COALESCE(:Name, Name) WHERE UPPER(Name) = UPPER(:Old_Name)",
         [](TParams& p) { p.ParamByName(u"Old_Name").SetAsString(u"bob"); }, 1},
        {u"DELETE FROM Customers WHERE ID = :ID", [](TParams& p) { p.ParamByName(u"ID").SetAsInteger(42); }, 0},
        {u"INSERT INTO Customers (ID, Name) VALUES (:ID, :Name)", [](TParams& p) {
             p.ParamByName(u"ID").SetText(u"4");
             p.ParamByName(u"Name").SetAsString(u"Di");
         },
         1},
        {u"SELECT * FROM Customers", [](TParams&) {}, -1},
        {u"DELETE FROM Customers WHERE Name = NULL", [](TParams&) {}, 0},
    };
    // The first UPDATE meets row 2 alone, because a null Active in row 3 does not equal false. The
    // last DELETE meets nothing, because a comparison with NULL is not true for any row.
    for (const Case& c : cases) {
        TMemDataSet q;
        q.SetConnection(&FConnection);
        q.SetSQL(c.sql);
        // Must follow SetSQL, which creates the parameters that bind looks up by name.
        c.bind(q.Params());
        EXPECT_EQ(q.ExecSQL(), c.rows) << StringToUTF8(c.sql);
        EXPECT_EQ(q.RowsAffected(), c.rows);
    }
    EXPECT_EQ(CountRows(u"Customers"), 4);
    EXPECT_EQ(FConnection.TableByName(u"Customers").Rows[1][1].AsString(), u"Bob"); // COALESCE kept it

    TMemDataSet dup;
    dup.SetConnection(&FConnection);
    dup.SetSQL(u"INSERT INTO Customers (ID) VALUES (:ID)");
    // ID 1 is already taken, and ID is the primary key.
    dup.Params()[0].SetAsInteger(1);
    EXPECT_EQ(ErrorOf([&] { dup.ExecSQL(); }), "Key violation");
    // Clear makes the parameter null, so the same statement now fails on the required field
    // instead of the key.
    dup.Params()[0].Clear();
    EXPECT_EQ(ErrorOf([&] { dup.ExecSQL(); }), "Field 'ID' must have a value");
}

// Each statement in the table is refused by Prepare itself, before any attempt to run it, and
// leaves the dataset unprepared.
TEST_F(DbTest, PrepareAndOpenErrors)
{
    struct Case {
        const char16_t* sql;
        const char* error;
    } cases[] = {
        {u"SELECT * FROM Nowhere", "Table 'Nowhere' does not exist"},
        {u"SELECT Nope FROM Customers", "Field 'Nope' not found"},
        {u"SELEKT * FROM Customers", "Invalid SQL statement near 'SELEKT'"},
        {u"SELECT * FROM Customers WHERE", "Invalid SQL statement near 'end of text'"},
        {u"INSERT INTO Customers VALUES (1)", "The number of values does not match the number of columns"},
    };
    // A new dataset for each case keeps one failed statement from influencing the next. The INSERT
    // case names no columns, so its single value is held against all nine.
    for (const Case& c : cases) {
        TMemDataSet q;
        q.SetConnection(&FConnection);
        q.SetSQL(c.sql);
        EXPECT_EQ(ErrorOf([&] { q.Prepare(); }), c.error) << StringToUTF8(c.sql);
        EXPECT_FALSE(q.Prepared());
    }
    TMemDataSet update;
    update.SetConnection(&FConnection);
    update.SetSQL(u"DELETE FROM Customers");
    // Open needs a statement that yields rows. For others the dataset stays inactive and ExecSQL
    // is the call to use.
    EXPECT_EQ(ErrorOf([&] { update.Open(); }), "The statement does not return a result set");
    EXPECT_EQ(update.State(), dsInactive);
    TMemDataSet orphan;
    orphan.SetSQL(u"SELECT * FROM Customers");
    EXPECT_EQ(ErrorOf([&] { orphan.Open(); }), "The dataset has no connection");
}

// Definitions can be read from the back-end without opening the dataset. The table name is written
// in lower case here, so tables too are found without regard to case.
TEST_F(DbTest, FieldDefinitionsOfAClosedDataset)
{
    TMemDataSet table;
    table.SetConnection(&FConnection);
    table.SetTableName(u"customers");
    // Fills the list of definitions from the table and leaves the dataset inactive.
    table.FieldDefs().Update();
    EXPECT_EQ(table.State(), dsInactive);
    ASSERT_EQ(table.FieldDefs().Count(), 9);
    EXPECT_EQ(table.FieldDefs().Find(u"balance").Size(), 2);
    EXPECT_EQ(table.FieldDefs()[8].FieldNo(), 9);
    EXPECT_TRUE(table.FieldDefs()[0].Required());
    table.IndexDefs().Update();
    ASSERT_EQ(table.IndexDefs().Count(), 1);
    EXPECT_EQ(table.IndexDefs().FindKeyIndex()->Fields(), u"ID");
    EXPECT_EQ(ErrorOf([&] { table.FieldDefs().Find(u"x"); }), "Field 'x' not found");
}

// One long sequence in which each block depends on the record that the one before left active. The
// rows are checked both through the fields and in the back-end's own storage.
TEST_F(DbTest, EditingATable)
{
    TMemDataSet table;
    table.SetConnection(&FConnection);
    table.SetTableName(u"Customers");
    table.Open();
    ASSERT_TRUE(table.CanModify());
    EXPECT_EQ(ErrorOf([&] { table.FieldByName(u"Name").SetAsString(u"x"); }), "Dataset not in edit or insert mode");

    table.Edit();
    EXPECT_EQ(table.State(), dsEdit);
    table.FieldByName(u"Name").SetAsString(u"Annie");
    table.FieldByName(u"Counter").SetAsLargeInt(4000000000LL);
    EXPECT_TRUE(table.Modified());
    table.Post();
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(table.FieldByName(u"Name").AsString(), u"Annie");
    // A reference, not a copy, so the later checks see appended rows and stored values directly,
    // past the dataset's buffers.
    const auto& rows = FConnection.TableByName(u"Customers").Rows;
    EXPECT_EQ(rows[0][1].AsString(), u"Annie");
    EXPECT_EQ(rows[0][6].AsInt64(), 4000000000LL);

    // Out-of-range values are refused by the field, not wrapped.
    table.Edit();
    // -1 has no unsigned 32-bit form, and 1 << 40 in the next line is beyond 32 bits. Both are
    // refused on assignment, long before Post.
    EXPECT_THROW(table.FieldByName(u"Counter").SetAsInteger(-1), EVariantTypeCastError);
    EXPECT_THROW(table.FieldByName(u"ID").SetAsLargeInt(1LL << 40), EVariantTypeCastError);
    // Ends the edit that the two refused assignments left open.
    table.Cancel();

    // An append that is cancelled leaves the table and the current record as they were.
    table.Next();
    table.Append();
    table.FieldByName(u"ID").SetAsInteger(10);
    table.Cancel();
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(table.FieldByName(u"ID").AsInteger(), 2);

    // A posted append becomes the current record; a required field must have a value; keys stay unique.
    table.Append();
    // A Post that fails keeps the dataset in dsInsert with the values entered so far. The same new
    // record is therefore corrected and posted again: first without an ID, then with the taken ID
    // 2, and at last with 5.
    EXPECT_EQ(ErrorOf([&] { table.Post(); }), "Field 'ID' must have a value");
    EXPECT_EQ(table.State(), dsInsert);
    table.FieldByName(u"ID").SetAsInteger(2);
    EXPECT_EQ(ErrorOf([&] { table.Post(); }), "Key violation");
    table.FieldByName(u"ID").SetAsInteger(5);
    table.FieldByName(u"Notes").SetAsString(u"wide \u0416 memo");
    // The stream is read from its start, so all three bytes reach the field.
    TBytesStream picture(TBytes{9, 8, 7});
    dynamic_cast<TBlobField&>(table.FieldByName(u"Photo")).LoadFromStream(picture);
    table.Post();
    EXPECT_EQ(table.FieldByName(u"ID").AsInteger(), 5);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3][7].AsString(), u"wide \u0416 memo");
    EXPECT_EQ(table.FieldByName(u"Photo").AsBytes(), (TBytes{9, 8, 7}));

    // Closing in the middle of an edit cancels it.
    table.Edit();
    table.FieldByName(u"Name").SetAsString(u"Lost");
    table.Close();
    // The posted record never had a Name, so null here shows that "Lost" did not reach the table.
    EXPECT_TRUE(rows[3][1].IsNull());
}

// A dataset opened from a SELECT cannot be edited, while one opened by table name can.
TEST_F(DbTest, ReadOnlyQueriesAndFields)
{
    FQuery.SetSQL(u"SELECT * FROM Customers");
    FQuery.Open();
    EXPECT_FALSE(FQuery.CanModify());
    EXPECT_EQ(ErrorOf([&] { FQuery.Edit(); }), "Cannot modify a read-only dataset");
    TMemDataSet table;
    table.SetConnection(&FConnection);
    table.SetTableName(u"Customers");
    table.Open();
    // Read-only applies to this field and not to the dataset: Edit still succeeds, and the refusal
    // comes with the assignment.
    table.FieldByName(u"Name").SetReadOnly(true);
    table.Edit();
    EXPECT_EQ(ErrorOf([&] { table.FieldByName(u"Name").SetAsString(u"x"); }), "Field 'Name' cannot be modified");
}

// The row count tells what happened to each insert: 3 after the rollback of 10, 4 after the commit
// of 11, and still 4 after 12 is lost with the connection.
TEST_F(DbTest, TransactionsCommitAndRollBack)
{
    // Each call uses a dataset of its own that is gone on return, so no dataset stays open across
    // Commit, Rollback or Close.
    auto insert = [&](int AId) {
        TMemDataSet q;
        q.SetConnection(&FConnection);
        q.SetSQL(u"INSERT INTO Customers (ID) VALUES (:ID)");
        q.Params()[0].SetAsInteger(AId);
        return q.ExecSQL();
    };
    FConnection.StartTransaction();
    EXPECT_TRUE(FConnection.InTransaction());
    // Transactions do not nest. The refused call leaves the first one active, and the insert and
    // rollback below belong to it.
    EXPECT_EQ(ErrorOf([&] { FConnection.StartTransaction(); }), "A transaction is already active");
    insert(10);
    FConnection.Rollback();
    EXPECT_FALSE(FConnection.InTransaction());
    EXPECT_EQ(CountRows(u"Customers"), 3);

    FConnection.StartTransaction();
    insert(11);
    FConnection.Commit();
    EXPECT_EQ(CountRows(u"Customers"), 4);
    EXPECT_EQ(ErrorOf([&] { FConnection.Commit(); }), "No transaction is active");
    EXPECT_EQ(ErrorOf([&] { FConnection.Rollback(); }), "No transaction is active");

    // Disconnecting with a transaction open rolls it back: nothing is committed implicitly.
    FConnection.StartTransaction();
    insert(12);
    FConnection.Close();
    EXPECT_FALSE(FConnection.InTransaction());
    EXPECT_EQ(ErrorOf([&] { FConnection.StartTransaction(); }), "Cannot perform this operation on a closed connection");
    // The in-memory tables belong to the connection object and outlast Close, so the committed
    // rows can be counted after reopening.
    FConnection.Open();
    EXPECT_EQ(CountRows(u"Customers"), 4);
}

TEST_F(DbTest, ConnectionsTableNamesAndDataSets)
{
    FConnection.CreateTable(u"accounts").FieldDefs.Add(u"No", ftInteger);
    TStringArray names;
    FConnection.GetTableNames(names);
    // The names come sorted without regard to case. Ordered by character code, "Customers" would
    // come first, as it would in order of creation.
    EXPECT_EQ(names, (TStringArray{u"accounts", u"Customers"}));

    FQuery.SetSQL(u"SELECT * FROM Customers");
    FQuery.Open();
    ASSERT_EQ(FConnection.DataSetCount(), 1);
    EXPECT_EQ(FConnection.DataSets(0), &FQuery);
    FConnection.Close(); // closes its datasets
    EXPECT_FALSE(FQuery.Active());
    EXPECT_EQ(ErrorOf([&] { FConnection.GetTableNames(names); }),
              "Cannot perform this operation on a closed connection");
    // Opening a dataset does not open its connection for it.
    EXPECT_EQ(ErrorOf([&] { FQuery.Open(); }), "Cannot perform this operation on a closed connection");

    TMemConnection failing;
    // The text set here is raised as the error of the next Open, which stands in for a server that
    // cannot be reached.
    failing.SetConnectError(u"Server not reachable");
    EXPECT_EQ(ErrorOf([&] { failing.Open(); }), "Server not reachable");
    EXPECT_FALSE(failing.Connected());

    // A connection freed before its dataset leaves the dataset closed and without a connection.
    auto shortLived = std::make_unique<TMemConnection>();
    shortLived->CreateTable(u"T").FieldDefs.Add(u"A", ftInteger);
    shortLived->Open();
    TMemDataSet q;
    q.SetConnection(shortLived.get());
    q.SetSQL(u"SELECT * FROM T");
    q.Open();
    shortLived.reset();
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(q.Connection(), nullptr);
}

// Needs no connection, because fields can be created on a closed dataset directly.
TEST(DbFields, UnknownTypesHaveNoFieldClass)
{
    TMemDataSet dataSet;
    for (TFieldType type : {ftUnknown, ftADT, ftVariant, ftCursor, ftObject}) {
        EXPECT_EQ(ErrorOf([&] { CreateFieldOfType(&dataSet, u"X", type, 0); }), "Field 'X' is of an unknown type")
            << StringToUTF8(FieldTypeName(type));
    }
    // The refused calls left nothing behind in the dataset.
    EXPECT_EQ(dataSet.FieldCount(), 0);
    EXPECT_NE(dynamic_cast<TStringField*>(&CreateFieldOfType(&dataSet, u"G", ftGuid, 0)), nullptr);
    // The size was given as 0, and the field sets it itself: 32 hexadecimal digits, 4 hyphens and
    // 2 braces make 38 characters.
    EXPECT_EQ(dataSet.FieldByName(u"G").Size(), 38);
}

TEST(DbDefs, IndexDefinitions)
{
    TIndexDefs defs;
    defs.Add(u"ByName", u"Last;First", {ixCaseInsensitive});
    defs.Add(u"Uniq", u"Code", {ixUnique});
    TIndexDef& pk = defs.Add(u"PK", u"ID", {ixPrimary, ixUnique});
    pk.SetCaseInsFields(u"ID");
    // Index names are compared without regard to case, so "pk" collides with "PK". The refused Add
    // leaves the list at three entries.
    EXPECT_EQ(ErrorOf([&] { defs.Add(u"pk", u"X", {}); }), "Duplicate index name 'pk'");
    EXPECT_EQ(defs.FindKeyIndex(), &pk);
    // An index on Last;First also serves a search on Last alone, since Last is its leading field.
    EXPECT_EQ(defs.GetIndexForFields(u"last", false), &defs[0]);
    EXPECT_EQ(defs.GetIndexForFields(u"Las", false), nullptr); // only at a field boundary
    // With true the caller asks for a case-insensitive index, and Uniq is not one.
    EXPECT_EQ(defs.GetIndexForFields(u"Code", true), nullptr);
    EXPECT_EQ(ErrorOf([&] { defs.FindIndexForFields(u"Nope"); }), "No index for fields 'Nope'");
    EXPECT_EQ(ErrorOf([&] { defs.Find(u"Nope"); }), "Index 'Nope' not found");
    // With ixCaseInsensitive and no separate list the option covers the fields of the index. For
    // PK the option is absent, and the list set by SetCaseInsFields decides.
    EXPECT_TRUE(defs[0].IsCaseInsensitiveField(u"first"));
    EXPECT_TRUE(pk.IsCaseInsensitiveField(u"id"));
    EXPECT_FALSE(defs[1].IsCaseInsensitiveField(u"Code"));
    EXPECT_EQ(defs[0].FieldNames(), (TStringArray{u"Last", u"First"}));
    TIndexDefs copy;
    copy.Assign(defs);
    // Clearing the copy must leave the source at three entries, so Assign has to copy the
    // definitions and not share them.
    copy.Clear();
    EXPECT_EQ(defs.Count(), 3);
    // Spaces around names are trimmed and blank parts between semicolons are dropped.
    EXPECT_EQ(ExtractFieldNames(u" A ; ;B;"), (TStringArray{u"A", u"B"}));

    TFieldDefs fields;
    EXPECT_EQ(ErrorOf([&] { fields.Add(u"", ftInteger); }), "Field name missing");
}

// ---- The record-buffer ring ------------------------------------------------------------------------------------------

namespace {

// Counts the back-end's fetches and cursor moves, so a test can tell moves inside the ring from refills.
class TCountingDataSet : public TMemDataSet {
public:
    int Fetches = 0;
    int CursorMoves = 0;

protected:
    TGetResult GetRecord(TRecordBuffer ABuffer, TGetMode AGetMode, bool ADoCheck) override
    {
        // Counted before the call, so a fetch that finds no record counts too.
        ++Fetches;
        return TMemDataSet::GetRecord(ABuffer, AGetMode, ADoCheck);
    }
    void InternalSetToRecord(TRecordBuffer ABuffer) override
    {
        ++CursorMoves;
        TMemDataSet::InternalSetToRecord(ABuffer);
    }
};

// SetUp leaves the table empty and the dataset closed. Tests call Fill first and OpenTable second,
// or the dataset would open on an empty table.
class DbRingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TMemTableData& t = FConnection.CreateTable(u"Numbers");
        t.FieldDefs.Add(u"ID", ftInteger, 0, true);
        t.FieldDefs.Add(u"Name", ftWideString, 10);
        t.IndexDefs.Add(u"PK", u"ID", {ixPrimary});
        FConnection.Open();
    }

    // IDs run from 1 without gaps, so on a fresh table the ID equals the record number, and the
    // row for ID n is at index n - 1. A count of zero adds nothing.
    void Fill(int ACount)
    {
        for (int i = 1; i <= ACount; ++i)
            FConnection.AddRow(u"Numbers", {Variant(i), Variant(u"n" + IntToStr(i))});
    }

    // The buffer count is set before Open, so the first filling of the ring already has the wanted
    // size.
    void OpenTable(int ABufferCount)
    {
        FTable.SetConnection(&FConnection);
        FTable.SetTableName(u"Numbers");
        FTable.SetBufferCount(ABufferCount);
        FTable.Open();
    }

    int Id() { return FTable.FieldByName(u"ID").AsInteger(); }

    TMemConnection FConnection;
    TCountingDataSet FTable;
};

} // namespace

// With three buffers the ring starts as 1..3. Two Next calls move inside it, the third turns it to
// 2..4, and the Prior calls go back to its start and then one record beyond.
TEST_F(DbRingTest, MovesInsideTheRingFetchNothingAndRefillBothWays)
{
    Fill(10);
    OpenTable(3);
    EXPECT_EQ(FTable.BufferedRecordCount(), 3);
    EXPECT_EQ(FTable.ActiveRecord(), 0);
    EXPECT_TRUE(FTable.Bof());
    EXPECT_EQ(Id(), 1);

    // Opening fetches records too, so the later counts are measured from here and not from zero.
    const int opened = FTable.Fetches;
    FTable.Next();
    FTable.Next();
    EXPECT_EQ(Id(), 3);
    EXPECT_EQ(FTable.ActiveRecord(), 2);
    EXPECT_EQ(FTable.Fetches, opened);
    FTable.Next(); // past the ring's end: one fetch, the ring rotates
    EXPECT_EQ(Id(), 4);
    EXPECT_EQ(FTable.ActiveRecord(), 2);
    EXPECT_EQ(FTable.Fetches, opened + 1);
    FTable.Prior();
    FTable.Prior();
    EXPECT_EQ(Id(), 2);
    EXPECT_EQ(FTable.ActiveRecord(), 0);
    EXPECT_EQ(FTable.Fetches, opened + 1);
    FTable.Prior(); // before the ring's start: the cursor goes back to the first buffer's record, then one fetch
    EXPECT_EQ(Id(), 1);
    EXPECT_EQ(FTable.Fetches, opened + 2);
    EXPECT_EQ(FTable.CursorMoves, 1);
    // Record 1 is active, yet Bof is false: it turns true when a move back finds nothing, as the
    // next Prior does.
    EXPECT_FALSE(FTable.Bof());
    FTable.Prior();
    EXPECT_TRUE(FTable.Bof());
    EXPECT_EQ(Id(), 1);

    FTable.Last();
    EXPECT_TRUE(FTable.Eof());
    EXPECT_EQ(Id(), 10);
    EXPECT_EQ(FTable.ActiveRecord(), 2);
    EXPECT_EQ(FTable.BufferedRecordCount(), 3);
    // MoveBy returns the steps really taken, with their sign: from 10 back to 1 is -9, whatever
    // was asked.
    EXPECT_EQ(FTable.MoveBy(-100), -9);
    EXPECT_TRUE(FTable.Bof());
    EXPECT_EQ(Id(), 1);
    EXPECT_EQ(FTable.MoveBy(4), 4);
    EXPECT_EQ(Id(), 5);
    EXPECT_EQ(FTable.MoveBy(0), 0);
}

// Random walks over tables of several sizes and rings of several sizes agree with a plain position model.
TEST_F(DbRingTest, RandomWalksAgreeWithAPositionModel)
{
    Fill(13);
    for (int buffers : {1, 2, 3, 5, 13, 20}) {
        SCOPED_TRACE(buffers);
        // Needed before a new ring size is opened. On the first pass the dataset is not open yet,
        // and Close does nothing.
        FTable.Close();
        OpenTable(buffers);
        int pos = 0;
        bool bof = true, eof = false;
        // A fixed seed for each ring size makes a failing walk repeat exactly. The arithmetic is
        // unsigned, so its overflow is well defined.
        uint32_t seed = 7u + static_cast<uint32_t>(buffers);
        for (int step = 0; step < 300; ++step) {
            seed = seed * 1103515245u + 12345u;
            // The higher bits are used because the low bits of this kind of generator repeat after
            // a few steps. Of the ten outcomes, 0 is First, 1 is Last and the other eight are
            // MoveBy.
            const int kind = static_cast<int>((seed >> 16) % 10);
            if (kind == 0) {
                FTable.First();
                pos = 0, bof = true, eof = false;
            } else if (kind == 1) {
                FTable.Last();
                pos = 12, bof = false, eof = true;
            } else {
                // Distances run from -5 to 5, so zero moves occur as well.
                const int d = static_cast<int>((seed >> 8) % 11) - 5;
                int expected = 0;
                // A move of zero, or one further past an end already reported, takes no step and
                // leaves both flags as they are.
                if ((d > 0 && !eof) || (d < 0 && !bof)) {
                    bof = eof = false;
                    // From position 10 with d = 5 the target is 12, so 2 steps are expected and
                    // eof is set because 2 is less than 5. With d = 2 the target is the same, but
                    // eof stays false.
                    const int target = std::clamp(pos + d, 0, 12);
                    expected = target - pos;
                    if (expected != d)
                        (d > 0 ? eof : bof) = true;
                    pos = target;
                }
                // ASSERT ends the test at the first difference, because after it the model and the
                // dataset would disagree at each step.
                ASSERT_EQ(FTable.MoveBy(d), expected) << "step " << step;
            }
            ASSERT_EQ(Id(), pos + 1) << "step " << step;
            ASSERT_EQ(FTable.Bof(), bof) << "step " << step;
            ASSERT_EQ(FTable.Eof(), eof) << "step " << step;
            ASSERT_LE(FTable.BufferedRecordCount(), buffers);
            // The ring stays as full as the table allows wherever the walk goes, including next to
            // either end.
            ASSERT_EQ(FTable.BufferedRecordCount(), std::min(buffers, 13));
        }
    }
}

TEST_F(DbRingTest, EditingInsideTheRing)
{
    Fill(6);
    OpenTable(3);
    const auto& rows = FConnection.TableByName(u"Numbers").Rows;
    FTable.MoveBy(4); // ring 3..5, active 5 at the ring's end; the cursor is elsewhere after a Prior
    // Makes 4 active at place 1 while the back-end has last read 5. Edit and Post must therefore
    // go back to the active record, or the change would land in the wrong row.
    FTable.Prior();
    FTable.Edit();
    FTable.FieldByName(u"Name").SetAsString(u"four");
    FTable.Post();
    EXPECT_EQ(rows[3][1].AsString(), u"four");
    EXPECT_EQ(Id(), 4);
    EXPECT_EQ(FTable.FieldByName(u"Name").AsString(), u"four");
    EXPECT_EQ(FTable.ActiveRecord(), 1);
    // Walking on and back after the Post checks that the neighbours in the ring are still the
    // right ones.
    FTable.Next();
    EXPECT_EQ(Id(), 5);
    FTable.Prior();
    FTable.Prior();
    EXPECT_EQ(Id(), 3);

    // An edit cancelled keeps the record; an insert cancelled returns to the record it stood in front of.
    FTable.Edit();
    FTable.FieldByName(u"Name").SetAsString(u"lost");
    FTable.Cancel();
    EXPECT_EQ(FTable.FieldByName(u"Name").AsString(), u"n3");
    FTable.Insert();
    EXPECT_EQ(FTable.State(), dsInsert);
    EXPECT_TRUE(FTable.FieldByName(u"ID").IsNull());
    FTable.Cancel();
    EXPECT_EQ(Id(), 3);
    FTable.Next();
    EXPECT_EQ(Id(), 4);

    // An append cancelled goes back to the record that was active; one posted is the last record.
    FTable.Append();
    FTable.FieldByName(u"ID").SetAsInteger(7);
    FTable.Cancel();
    EXPECT_EQ(Id(), 4);
    // The cancelled append must not have reached the table: six rows are still stored.
    EXPECT_EQ(rows.size(), 6u);
    FTable.Append();
    FTable.FieldByName(u"ID").SetAsInteger(7);
    FTable.Post();
    EXPECT_EQ(Id(), 7);
    EXPECT_EQ(rows.size(), 7u);
    FTable.Next();
    EXPECT_TRUE(FTable.Eof());
    // After Eof record 7 is still active, so two steps back lead over 6 to 5.
    FTable.Prior();
    FTable.Prior();
    EXPECT_EQ(Id(), 5);
    FTable.Insert();
    FTable.FieldByName(u"ID").SetAsInteger(8);
    FTable.Post();
    EXPECT_EQ(Id(), 8);
    EXPECT_EQ(rows.size(), 8u);
}

TEST_F(DbRingTest, EmptyTablesAndBufferCountChanges)
{
    OpenTable(4);
    EXPECT_TRUE(FTable.IsEmpty());
    EXPECT_TRUE(FTable.Bof());
    EXPECT_TRUE(FTable.Eof());
    // With no records there is nothing to step over, so the result is 0 and not an error.
    EXPECT_EQ(FTable.MoveBy(3), 0);
    FTable.Last();
    FTable.Prior();
    EXPECT_TRUE(FTable.IsEmpty());
    FTable.Append();
    FTable.FieldByName(u"ID").SetAsInteger(1);
    FTable.Cancel();
    EXPECT_TRUE(FTable.IsEmpty());
    FTable.Edit(); // on an empty dataset: appends
    EXPECT_EQ(FTable.State(), dsInsert);
    FTable.FieldByName(u"ID").SetAsInteger(1);
    FTable.Post();
    EXPECT_FALSE(FTable.IsEmpty());
    EXPECT_EQ(Id(), 1);
    FTable.Close();

    // Adds nothing. The row posted above is ID 1, and the loop below adds 2 to 9 with null names,
    // which makes nine rows.
    Fill(0);
    for (int i = 2; i <= 9; ++i)
        FConnection.AddRow(u"Numbers", {Variant(i), Variant::Null()});
    OpenTable(5);
    FTable.MoveBy(7); // ring 4..8, active 8 at place 4
    EXPECT_EQ(Id(), 8);
    EXPECT_EQ(FTable.ActiveRecord(), 4);
    FTable.SetBufferCount(2); // keeps the active record: ring 7..8
    EXPECT_EQ(Id(), 8);
    EXPECT_EQ(FTable.BufferedRecordCount(), 2);
    EXPECT_EQ(FTable.ActiveRecord(), 1);
    // The ring holds 7..8, so the first step stays inside it and the second has to fetch 6.
    FTable.Prior();
    FTable.Prior();
    EXPECT_EQ(Id(), 6);
    // The ring holds 6 and 7. Reading on gives 8 and 9 before the table ends, and reading back
    // gives 5 and 4, which makes the six records 4..9 with 6 still active.
    FTable.SetBufferCount(6); // refilled after, then before
    EXPECT_EQ(FTable.BufferedRecordCount(), 6);
    EXPECT_EQ(Id(), 6);
    FTable.MoveBy(3);
    EXPECT_EQ(Id(), 9);
    EXPECT_EQ(ErrorOf([&] { FTable.SetBufferCount(0); }), "Invalid buffer count");
}

TEST_F(DbRingTest, BookmarksDeleteAndRecordNumbers)
{
    Fill(8);
    OpenTable(3);
    EXPECT_EQ(FTable.RecordCount(), 8);
    FTable.MoveBy(5);
    EXPECT_EQ(FTable.RecNo(), 6);
    const TBookmark six = FTable.GetBookmark();
    FTable.First();
    const TBookmark one = FTable.GetBookmark();
    EXPECT_EQ(FTable.CompareBookmarks(one, six), -1);
    EXPECT_EQ(FTable.CompareBookmarks(six, one), 1);
    // An empty bookmark ranks after a real one, and two empty ones are equal.
    EXPECT_EQ(FTable.CompareBookmarks(six, TBookmark()), -1);
    EXPECT_EQ(FTable.CompareBookmarks(TBookmark(), six), 1);
    EXPECT_EQ(FTable.CompareBookmarks(TBookmark(), TBookmark()), 0);
    FTable.GotoBookmark(six);
    EXPECT_EQ(Id(), 6);
    EXPECT_EQ(FTable.ActiveRecord(), 1); // centred
    FTable.Prior();
    EXPECT_EQ(Id(), 5);
    FTable.Append();
    // A record being appended has no place in the table yet, so it has no bookmark.
    EXPECT_TRUE(FTable.GetBookmark().empty());
    FTable.Cancel();

    // Deleting makes the next record active, or the prior one at the end; the last delete empties the dataset.
    FTable.GotoBookmark(six);
    // Removing 6 from eight rows leaves 7, and record 7 moves up into its place.
    FTable.Delete();
    EXPECT_EQ(Id(), 7);
    EXPECT_EQ(FTable.RecordCount(), 7);
    FTable.Last();
    const TBookmark last = FTable.GetBookmark();
    FTable.Delete();
    EXPECT_EQ(Id(), 7);
    // The in-memory back-end's bookmarks are row places: one past the rows left is no longer valid.
    EXPECT_TRUE(FTable.BookmarkValid(one));
    EXPECT_FALSE(FTable.BookmarkValid(last));
    // A failed jump leaves the active record where it was, as the next line checks.
    EXPECT_EQ(ErrorOf([&] { FTable.GotoBookmark(last); }), "Record not found");
    EXPECT_EQ(Id(), 7);
    FTable.First();
    // The count is read once, before the loop. Starting from the first record, each Delete makes
    // the next one active, so six calls empty the table.
    for (int n = FTable.RecordCount(); n > 0; --n)
        FTable.Delete();
    EXPECT_TRUE(FTable.IsEmpty());
    EXPECT_EQ(ErrorOf([&] { FTable.Delete(); }), "Cannot perform this operation on an empty dataset");
}

TEST_F(DbRingTest, RefreshAndRecordNumbers)
{
    Fill(9);
    OpenTable(3);
    // Not const: the test changes the rows behind the dataset's back through this reference.
    auto& rows = FConnection.TableByName(u"Numbers").Rows;
    FTable.SetRecNo(6);
    EXPECT_EQ(Id(), 6);
    EXPECT_EQ(FTable.ActiveRecord(), 1); // centred
    // There are nine rows and numbers count from 1, so 10 is one too many. The active record
    // stays.
    EXPECT_EQ(ErrorOf([&] { FTable.SetRecNo(10); }), "Record not found");
    EXPECT_EQ(Id(), 6);

    // Refresh reads the ring again: another writer's change shows, the active record stays.
    rows[5][1] = Variant(u"six");
    rows[6][1] = Variant(u"seven");
    // The ring holds copies, so the changed row does not show until Refresh reads it again.
    EXPECT_EQ(FTable.FieldByName(u"Name").AsString(), u"n6");
    FTable.Refresh();
    EXPECT_EQ(Id(), 6);
    EXPECT_EQ(FTable.FieldByName(u"Name").AsString(), u"six");
    FTable.Next();
    EXPECT_EQ(FTable.FieldByName(u"Name").AsString(), u"seven");
    // A record gone since: the one now at its place becomes active.
    rows.erase(rows.begin() + 6);
    FTable.Refresh();
    EXPECT_EQ(Id(), 8);
}

// ---- Calculated and lookup fields, events, filters, searches, data links, master/detail ------------------------------

namespace {

// Several cities differ in case or share a beginning, which the searches rely on. Customer 2 has
// three orders, customers 1 and 3 have one each, and the others have none. Both datasets are
// attached but left closed.
class DbStageTwoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TMemTableData& c = FConnection.CreateTable(u"Customers");
        c.FieldDefs.Add(u"ID", ftInteger, 0, true);
        c.FieldDefs.Add(u"Name", ftWideString, 20);
        c.FieldDefs.Add(u"City", ftWideString, 20);
        c.FieldDefs.Add(u"Photo", ftBlob);
        const char16_t* names[] = {u"Ann", u"Bob", u"Cyd", u"Dan", u"Eve", u"Fay", u"Gus", u"Hal"};
        const char16_t* cities[] = {u"Oslo", u"Rome", u"oslo", u"Lima", u"Rome", u"Oslo", u"Lima", u"Roma"};
        for (int i = 0; i < 8; ++i)
            FConnection.AddRow(u"Customers", {Variant(i + 1), Variant(names[i]), Variant(cities[i]), Variant::Null()});
        TMemTableData& o = FConnection.CreateTable(u"Orders");
        o.FieldDefs.Add(u"OrderNo", ftInteger, 0, true);
        o.FieldDefs.Add(u"CustID", ftInteger);
        o.FieldDefs.Add(u"Amount", ftInteger);
        // The columns are OrderNo, CustID and Amount.
        const int orders[][3] = {{100, 2, 5}, {101, 1, 7}, {102, 2, 9}, {103, 3, 1}, {104, 2, 4}};
        for (const auto& order : orders)
            FConnection.AddRow(u"Orders", {Variant(order[0]), Variant(order[1]), Variant(order[2])});
        FConnection.Open();
        Attach(FCustomers, u"Customers");
        Attach(FOrders, u"Orders");
    }

    void Attach(TMemDataSet& ADataSet, const String& ATable)
    {
        ADataSet.SetConnection(&FConnection);
        ADataSet.SetTableName(ATable);
    }

    // Persistent fields: the table's columns, then the given calculated or lookup field.
    static TField& AddFields(TDataSet& ADataSet, const String& AName, TFieldType AType, int32_t ASize, TFieldKind AKind)
    {
        // Reads the columns without opening the dataset, so the fields can be created while it is
        // still closed.
        ADataSet.FieldDefs().Update();
        for (int i = 0; i < ADataSet.FieldDefs().Count(); ++i)
            ADataSet.FieldDefs()[i].CreateField(&ADataSet);
        TField& field = CreateFieldOfType(&ADataSet, AName, AType, ASize);
        // The kind is changed after creation and before the dataset is opened. The field belongs
        // to the dataset, and the caller just gets a reference for further settings.
        field.SetFieldKind(AKind);
        return field;
    }

    static int Int(const TDataSet& ADataSet, const char16_t* AName) { return ADataSet.FieldByName(AName).AsInteger(); }

    TMemConnection FConnection;
    TMemDataSet FCustomers;
    TMemDataSet FOrders;
};

// A link that records what it is told.
class TRecordingLink : public TDataLink {
public:
    std::vector<String> Log;

protected:
    void ActiveChanged() override { Log.push_back(Active() ? u"active" : u"inactive"); }
    void DataSetChanged() override { Log.push_back(u"changed"); }
    void DataSetScrolled(int ADistance) override { Log.push_back(u"scrolled " + IntToStr(ADistance)); }
    // A null field means that the whole record changed. It is logged as "record " with the space
    // at the end, and the expected logs contain it in that form.
    void RecordChanged(TField* AField) override { Log.push_back(u"record " + (AField ? AField->FieldName() : String())); }
    void EditingChanged() override { Log.push_back(Editing() ? u"editing" : u"browsing"); }
};

} // namespace

TEST_F(DbStageTwoTest, CalculatedAndLookupFields)
{
    TField& label = AddFields(FOrders, u"Label", ftWideString, 12, fkCalculated);
    TField& customer = CreateFieldOfType(&FOrders, u"Customer", ftWideString, 20);
    customer.SetFieldKind(fkLookup);
    // The value of CustID in the order is searched in the ID column of FCustomers, and the Name
    // found there becomes the field's value. Order 100 has CustID 2, which gives Bob.
    customer.SetLookupDataSet(&FCustomers);
    customer.SetKeyFields(u"CustID");
    customer.SetLookupKeyFields(u"ID");
    customer.SetLookupResultField(u"Name");
    int calculations = 0;
    FOrders.SetOnCalcFields([&](TDataSet& ADataSet) {
        ++calculations;
        EXPECT_EQ(ADataSet.State(), dsCalcFields);
        const TField& amount = ADataSet.FieldByName(u"Amount");
        if (!amount.IsNull())
            ADataSet.FieldByName(u"Label").SetAsString(u"#" + IntToStr(amount.AsInteger() * 10));
        // Only calculated fields take values while calculating.
        EXPECT_EQ(ErrorOf([&] { ADataSet.FieldByName(u"Amount").SetAsInteger(1); }),
                  "Dataset not in edit or insert mode");
    });
    // Opened first, because the lookup values are worked out while FOrders fills its ring.
    FCustomers.Open();
    FOrders.SetBufferCount(3);
    FOrders.Open();
    // Label holds 12 characters: 12 * 2 + 2 = 26 bytes. Customer holds 20: 20 * 2 + 2 = 42. With
    // one extra byte each the total is 70.
    EXPECT_EQ(FOrders.CalcFieldsSize(), (1 + 26) + (1 + 42)); // has-value byte + UTF-16 text and terminator
    EXPECT_LT(label.FieldNo(), 1);
    EXPECT_EQ(calculations, 3); // once per record read into the ring
    EXPECT_EQ(label.AsString(), u"#50");
    EXPECT_EQ(customer.AsString(), u"Bob");
    FOrders.Next();
    EXPECT_EQ(customer.AsString(), u"Ann");
    FOrders.Next();
    FOrders.Prior();
    EXPECT_EQ(calculations, 3); // moves inside the ring compute nothing
    FOrders.Last();
    EXPECT_EQ(label.AsString(), u"#40");

    // While editing, the calculated fields follow each change; a new record starts without values.
    FOrders.Edit();
    FOrders.FieldByName(u"Amount").SetAsInteger(8);
    FOrders.FieldByName(u"CustID").SetAsInteger(3);
    EXPECT_EQ(label.AsString(), u"#80");
    EXPECT_EQ(customer.AsString(), u"Cyd");
    FOrders.Post();
    EXPECT_EQ(label.AsString(), u"#80");
    FOrders.Append();
    EXPECT_TRUE(label.IsNull());
    EXPECT_TRUE(customer.IsNull());
    FOrders.FieldByName(u"CustID").SetAsInteger(99); // no such customer
    EXPECT_TRUE(customer.IsNull());
    FOrders.Cancel();
    // With automatic calculation off, Amount 2 would give "#20", but the label keeps the "#80" of
    // the posted record.
    FOrders.SetAutoCalcFields(false);
    FOrders.Edit();
    FOrders.FieldByName(u"Amount").SetAsInteger(2);
    EXPECT_EQ(label.AsString(), u"#80");
    FOrders.Cancel();
    EXPECT_FALSE(FOrders.Modified());
}

// Each step is followed by take, so each expected text covers just the events since the step
// before.
TEST_F(DbStageTwoTest, EventsComeInOrder)
{
    std::vector<String> log;
    // The handler keeps a reference to log and a pointer to the event's name. The names are
    // literals and outlive it, but log must still exist whenever an event fires.
    auto note = [&](const char16_t* AName) { return [&log, AName](TDataSet&) { log.push_back(AName); }; };
    FOrders.SetBeforeOpen(note(u"BeforeOpen"));
    FOrders.SetAfterOpen(note(u"AfterOpen"));
    FOrders.SetBeforeClose(note(u"BeforeClose"));
    FOrders.SetAfterClose(note(u"AfterClose"));
    FOrders.SetBeforeInsert(note(u"BeforeInsert"));
    FOrders.SetAfterInsert(note(u"AfterInsert"));
    FOrders.SetBeforeEdit(note(u"BeforeEdit"));
    FOrders.SetAfterEdit(note(u"AfterEdit"));
    FOrders.SetBeforePost(note(u"BeforePost"));
    FOrders.SetAfterPost(note(u"AfterPost"));
    FOrders.SetBeforeCancel(note(u"BeforeCancel"));
    FOrders.SetAfterCancel(note(u"AfterCancel"));
    FOrders.SetBeforeDelete(note(u"BeforeDelete"));
    FOrders.SetAfterDelete(note(u"AfterDelete"));
    FOrders.SetBeforeScroll(note(u"BeforeScroll"));
    FOrders.SetAfterScroll(note(u"AfterScroll"));
    FOrders.SetBeforeRefresh(note(u"BeforeRefresh"));
    FOrders.SetAfterRefresh(note(u"AfterRefresh"));
    FOrders.SetOnNewRecord([&](TDataSet& ADataSet) {
        log.push_back(u"NewRecord");
        ADataSet.FieldByName(u"Amount").SetAsInteger(1); // a default: the record is not modified by it
    });
    // Joins the entries with single spaces and empties the log for the next step.
    auto take = [&] {
        String all;
        for (const String& entry : log)
            all += (all.empty() ? u"" : u" ") + entry;
        log.clear();
        return all;
    };
    FOrders.Open();
    EXPECT_EQ(take(), u"BeforeOpen AfterOpen");
    FOrders.Next();
    EXPECT_EQ(take(), u"BeforeScroll AfterScroll");
    FOrders.Edit();
    FOrders.FieldByName(u"Amount").SetAsInteger(3);
    FOrders.Post();
    EXPECT_EQ(take(), u"BeforeEdit AfterEdit BeforePost AfterPost");
    FOrders.Insert();
    EXPECT_FALSE(FOrders.Modified());
    EXPECT_EQ(FOrders.FieldByName(u"Amount").AsInteger(), 1);
    FOrders.Cancel();
    EXPECT_EQ(take(), u"BeforeInsert BeforeScroll NewRecord AfterInsert AfterScroll BeforeCancel AfterCancel");
    FOrders.Delete();
    EXPECT_EQ(take(), u"BeforeDelete BeforeScroll AfterDelete AfterScroll");
    FOrders.Refresh();
    FOrders.Close();
    EXPECT_EQ(take(), u"BeforeRefresh AfterRefresh BeforeClose AfterClose");
    // A failing OnNewRecord cancels the new record.
    FOrders.Open();
    FOrders.SetOnNewRecord([](TDataSet&) { throw Exception(String(u"no defaults")); });
    // Reopening made order 100 active, and the failed append must return to it and to dsBrowse.
    EXPECT_EQ(ErrorOf([&] { FOrders.Append(); }), "no defaults");
    EXPECT_EQ(FOrders.State(), dsBrowse);
    EXPECT_EQ(Int(FOrders, u"OrderNo"), 100);
    FOrders.Close(); // while the log still exists
}

TEST_F(DbStageTwoTest, FiltersAndFind)
{
    FCustomers.SetBufferCount(3);
    FCustomers.SetOnFilterRecord([](TDataSet& ADataSet, bool& AAccept) {
        EXPECT_EQ(ADataSet.State(), dsFilter);
        AAccept = ADataSet.FieldByName(u"ID").AsInteger() % 2 == 0;
    });
    FCustomers.Open();
    EXPECT_EQ(Int(FCustomers, u"ID"), 1); // Filtered is off
    FCustomers.SetFiltered(true);
    // Starts without First: switching the filter on has to make the first accepted record active
    // by itself.
    std::vector<int> seen;
    for (; !FCustomers.Eof(); FCustomers.Next())
        seen.push_back(Int(FCustomers, u"ID"));
    EXPECT_EQ(seen, (std::vector<int>{2, 4, 6, 8}));
    seen.clear();
    for (FCustomers.Last(); !FCustomers.Bof(); FCustomers.Prior())
        seen.push_back(Int(FCustomers, u"ID"));
    EXPECT_EQ(seen, (std::vector<int>{8, 6, 4, 2}));
    // A record edited out of the filter leaves the view; the next one becomes active.
    FCustomers.First();
    FCustomers.Next();
    FCustomers.Edit();
    // The active record is 4. As 41 it is odd and no longer accepted, so 6 follows. The row keeps
    // its place in the table, between 3 and 5.
    FCustomers.FieldByName(u"ID").SetAsInteger(41);
    FCustomers.Post();
    EXPECT_EQ(Int(FCustomers, u"ID"), 6);
    // The framework evaluates no filter expressions.
    EXPECT_EQ(ErrorOf([&] { FCustomers.SetFilterText(u"ID > 2"); }),
              "Filter expressions are not supported by this dataset");
    EXPECT_EQ(FCustomers.Filter(), u"");

    // Find with Filtered off: the filter picks the records, the ring keeps showing all.
    FCustomers.SetFiltered(false);
    EXPECT_TRUE(FCustomers.FindFirst());
    EXPECT_EQ(Int(FCustomers, u"ID"), 2);
    // Passes over 3, 41 and 5, all odd, and stops at 6. The Prior below is a plain move and
    // reaches 5, which the filter would refuse.
    EXPECT_TRUE(FCustomers.FindNext());
    EXPECT_EQ(Int(FCustomers, u"ID"), 6);
    FCustomers.Prior();
    EXPECT_EQ(Int(FCustomers, u"ID"), 5);
    EXPECT_TRUE(FCustomers.FindLast());
    EXPECT_EQ(Int(FCustomers, u"ID"), 8);
    // Nothing accepted lies after 8, so the search fails and the active record stays.
    EXPECT_FALSE(FCustomers.FindNext());
    EXPECT_FALSE(FCustomers.Found());
    EXPECT_EQ(Int(FCustomers, u"ID"), 8);
    EXPECT_TRUE(FCustomers.FindPrior());
    EXPECT_EQ(Int(FCustomers, u"ID"), 6);
    EXPECT_EQ(FCustomers.MoveBy(-100), -5); // every record before it: 5, 41, 3, 2, 1
}

TEST_F(DbStageTwoTest, LocateAndLookup)
{
    FCustomers.SetBufferCount(4);
    FCustomers.Open();
    int scrolls = 0;
    FCustomers.SetAfterScroll([&](TDataSet&) { ++scrolls; });
    struct TCase {
        const char16_t* Fields;
        std::vector<Variant> Values;
        TLocateOptions Options;
        int Expected; // 0: not found
    };
    const TCase cases[] = {
        {u"City", {Variant(u"Rome")}, {}, 2},
        {u"City", {Variant(u"OSLO")}, {}, 0},
        {u"City", {Variant(u"OSLO")}, {loCaseInsensitive}, 1},
        {u"City", {Variant(u"Rom")}, {}, 0},
        {u"City", {Variant(u"Rom")}, {loPartialKey}, 2},
        {u"City", {Variant(u"ROM")}, {loPartialKey, loCaseInsensitive}, 2},
        {u"City;Name", {Variant(u"Rome"), Variant(u"Eve")}, {}, 5},
        {u"Name;City", {Variant(u"Hal"), Variant(u"Rom")}, {loPartialKey}, 8},
        {u"ID", {Variant(u"7")}, {}, 7},
        // One value for two fields: the second must be blank.
        {u"City;Name", {Variant(u"Rome")}, {}, 0},
    };
    // Each case starts on record 2. The search still begins at the first record, since "OSLO"
    // without regard to case finds 1, and a failed search must leave 2 active.
    for (const TCase& c : cases) {
        SCOPED_TRACE(cvntest::U8(String(c.Fields) + u" " + c.Values[0].AsString()));
        FCustomers.First();
        FCustomers.Next();
        scrolls = 0;
        EXPECT_EQ(FCustomers.Locate(c.Fields, c.Values, c.Options), c.Expected != 0);
        EXPECT_EQ(Int(FCustomers, u"ID"), c.Expected ? c.Expected : 2);
        // A find fires one scroll event even when the record found was already active, as for
        // "Rome". A failed search fires none.
        EXPECT_EQ(scrolls, c.Expected ? 1 : 0);
    }
    // A located record sits mid-ring; the records around it are read.
    EXPECT_TRUE(FCustomers.Locate(u"ID", Variant(6), {}));
    // With four buffers the ring becomes 5..8, and 6 stands at place 1.
    EXPECT_EQ(FCustomers.ActiveRecord(), 1);
    FCustomers.Prior();
    EXPECT_EQ(Int(FCustomers, u"ID"), 5);
    FCustomers.Next();

    // Lookup leaves the active record and its ring alone and fires no scroll event.
    scrolls = 0;
    // One key and one result field give a single value. The call below takes a list of keys and
    // returns a list of results. Without a match the single form gives null.
    EXPECT_EQ(FCustomers.Lookup(u"Name", Variant(u"Bob"), u"City").AsString(), u"Rome");
    EXPECT_EQ(FCustomers.Lookup(u"City;Name", {Variant(u"Lima"), Variant(u"Gus")}, u"ID;Name"),
              (std::vector<Variant>{Variant(7), Variant(u"Gus")}));
    EXPECT_TRUE(FCustomers.Lookup(u"Name", Variant(u"Zed"), u"City").IsNull());
    EXPECT_EQ(scrolls, 0);
    EXPECT_EQ(Int(FCustomers, u"ID"), 6);
    EXPECT_EQ(FCustomers.ActiveRecord(), 1);
    // The move must go on from 6 to 7, which shows that the lookups did not shift the position the
    // ring reads from.
    FCustomers.Next();
    EXPECT_EQ(Int(FCustomers, u"ID"), 7);

    EXPECT_EQ(ErrorOf([&] { FCustomers.Locate(u"", Variant(1), {}); }), "No fields specified for locate");
    EXPECT_EQ(ErrorOf([&] { FCustomers.Locate(u"Photo", Variant(1), {}); }),
              "Blob field 'Photo' not allowed in locate or lookup");
    EXPECT_EQ(ErrorOf([&] { FCustomers.Lookup(u"Nope", Variant(1), u"ID"); }), "Field 'Nope' not found");
    EXPECT_EQ(Int(FCustomers, u"ID"), 7);
}

TEST_F(DbStageTwoTest, DataLinksFollowTheRing)
{
    TDataSource source;
    source.SetDataSet(&FCustomers);
    TRecordingLink link;
    link.SetBufferCount(3);
    link.SetDataSource(&source);
    // A link is active when its source is enabled and the dataset behind it is open. The dataset
    // is still closed here.
    EXPECT_FALSE(link.Active());
    FCustomers.Open();
    EXPECT_TRUE(link.Active());
    EXPECT_EQ(FCustomers.BufferCount(), 3); // raised to the link's rows
    EXPECT_EQ(link.RecordCount(), 3);
    link.Log.clear();
    FCustomers.Next();
    FCustomers.Next();
    EXPECT_EQ(link.ActiveRecord(), 2);
    FCustomers.Next(); // the ring rotates: the window moves one record on
    EXPECT_EQ(link.ActiveRecord(), 2);
    // The ring holds 2..4, so the move from 4 to 2 stays inside and logs a distance of 0. The
    // Prior below needs record 1 and moves the window by -1.
    FCustomers.MoveBy(-2);
    EXPECT_EQ(link.ActiveRecord(), 0);
    FCustomers.Prior();
    EXPECT_EQ(link.Log, (std::vector<String>{u"scrolled 0", u"scrolled 0", u"scrolled 1", u"scrolled 0",
                                             u"scrolled -1"}));
    link.Log.clear();
    // Edit through the link puts the dataset itself into edit mode, which is why the assignment
    // and the Post below work on FCustomers.
    EXPECT_TRUE(link.Edit());
    FCustomers.FieldByName(u"Name").SetAsString(u"Al");
    FCustomers.Post();
    EXPECT_EQ(link.Log, (std::vector<String>{u"editing", u"record ", u"record Name", u"browsing", u"changed"}));
    // Controls disabled: nothing reaches the link until they are enabled again.
    link.Log.clear();
    FCustomers.DisableControls();
    FCustomers.Last();
    FCustomers.First();
    EXPECT_TRUE(link.Log.empty());
    FCustomers.EnableControls();
    // The two moves made meanwhile arrive as one general change, not as separate scrolls.
    EXPECT_EQ(link.Log, (std::vector<String>{u"changed"}));
    link.Log.clear();
    source.SetEnabled(false);
    EXPECT_FALSE(link.Active());
    FCustomers.Close();
    // The link went inactive when the source was disabled. Closing the dataset and enabling the
    // source again leave it inactive, so no second entry is logged.
    source.SetEnabled(true);
    EXPECT_EQ(link.Log, (std::vector<String>{u"inactive"}));
}

TEST_F(DbStageTwoTest, MasterDetail)
{
    TDataSource master;
    master.SetDataSet(&FCustomers);
    FOrders.SetMasterSource(&master);
    FOrders.SetMasterFields(u"ID");
    FOrders.SetDetailFields(u"CustID");
    // The source shows FCustomers itself, so the dataset would become its own master.
    EXPECT_EQ(ErrorOf([&] { FCustomers.SetMasterSource(&master); }), "Circular datalinks are not allowed");
    // Walks the detail from its first record and leaves it at the end, so the position has to be
    // set again before a check on the active order.
    auto orders = [&] {
        std::vector<int> numbers;
        for (FOrders.First(); !FOrders.Eof(); FOrders.Next())
            numbers.push_back(Int(FOrders, u"OrderNo"));
        return numbers;
    };
    FOrders.Open();
    EXPECT_EQ(orders().size(), 5u); // master closed: every order
    FCustomers.Open();
    EXPECT_EQ(orders(), (std::vector<int>{101}));
    FCustomers.Next();
    EXPECT_EQ(Int(FOrders, u"OrderNo"), 100); // the detail follows the master's moves
    EXPECT_EQ(orders(), (std::vector<int>{100, 102, 104}));
    FCustomers.Next();
    EXPECT_EQ(orders(), (std::vector<int>{103}));
    // Customer 4 has no orders, so the detail is open but empty.
    FCustomers.Next();
    EXPECT_TRUE(FOrders.IsEmpty());
    // A new detail record takes the master's key.
    FOrders.Append();
    FOrders.FieldByName(u"OrderNo").SetAsInteger(105);
    FOrders.Post();
    EXPECT_EQ(Int(FOrders, u"CustID"), 4);
    EXPECT_EQ(orders(), (std::vector<int>{105}));
    FCustomers.First();
    EXPECT_EQ(orders(), (std::vector<int>{101}));
    FOrders.SetMasterSource(nullptr);
    // Without a master the detail shows the whole table again: the five orders from SetUp and the
    // posted 105.
    EXPECT_EQ(orders().size(), 6u);
}
