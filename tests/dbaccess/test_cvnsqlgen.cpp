// SQL text of the standard dataset commands: golden texts for keyed, keyless and BLOB tables and awkward names, the
// generated command list, and the generated commands run against the in-memory back-end.
#include <gtest/gtest.h>

#include "tests/cvntestutil.h"

#include <functional>

#include "dbaccess/cvnsqlgen.h"
#include "tests/fixtures/memdb.h"

namespace {

using cvntest::ErrorOf;

// Sample table for the plain golden texts. The blanks in "Order Items" and "Unit Price" make the
// expected SQL show quoted identifiers and rewritten parameter names side by side, and with no
// BLOB column the INSERT needs no column list.
TCVNSQLTable OrderItems()
{
    return {u"Order Items",
            {{u"ID", ftInteger}, {u"Unit Price", ftBCD}, {u"Name", ftWideString}},
            {{u"ID", false}}};
}

// Sample table for the BLOB rules. Photo (ftBlob) and Thumb (ftGraphic) count as BLOB columns and
// Body (ftWideMemo) does not. Photo_ContentType is plain text by type and is grouped with the
// BLOBs because its name is that of Photo plus a suffix. Thumb has no such companion column.
TCVNSQLTable Docs()
{
    return {u"Docs",
            {{u"ID", ftInteger},
             {u"Title", ftWideString},
             {u"Photo", ftBlob},
             {u"Photo_ContentType", ftWideString},
             {u"Thumb", ftGraphic},
             {u"Body", ftWideMemo}},
            {{u"ID", false}}};
}

} // namespace

TEST(SQLGen, IdentifiersAndParameters)
{
    // A quoted identifier is wrapped in double quotes, and each quote inside it is doubled, so the
    // name cannot end early in the SQL text.
    EXPECT_EQ(QuoteIdentifier(u"Name"), u"\"Name\"");
    EXPECT_EQ(QuoteIdentifier(u"My \"Best\" Table"), u"\"My \"\"Best\"\" Table\"");
    EXPECT_EQ(FormatParameterName(u"Unit Price", u""), u":Unit_Price");
    // The prefix goes between the colon and the rewritten name. Old_ marks a value the row had
    // before the change.
    EXPECT_EQ(FormatParameterName(u"Unit Price", u"Old_"), u":Old_Unit_Price");
    // Each blank or quote becomes one underscore without merging: the blank and the opening quote
    // give two, the closing quote one, hence Say__Hi_.
    EXPECT_EQ(FormatParameterName(u"Say \"Hi\"", u""), u":Say__Hi_");
    // A letter outside ASCII is kept, so only characters that cannot stand in a parameter name are
    // replaced.
    EXPECT_EQ(FormatParameterName(u"Stra\u00DFe", u""), u":Stra\u00DFe");
}

TEST(SQLGen, KeyedTable)
{
    const TCVNSQLTable t = OrderItems();
    EXPECT_EQ(GetSelectSQL(t), u"SELECT * FROM \"Order Items\"");
    EXPECT_EQ(GetInsertSQL(t), u"INSERT INTO \"Order Items\" VALUES\r\n(\r\n:ID,\r\n:Unit_Price,\r\n:Name\r\n)");
    // The key column is itself assigned, so the condition has to use :Old_ID. With :ID in both
    // places a changed key would look for the new value and miss the row.
    EXPECT_EQ(GetUpdateSQL(t, false), u"UPDATE \"Order Items\" SET\r\n"
                                      u"\"ID\" = :ID,\r\n"
                                      u"\"Unit Price\" = :Unit_Price,\r\n"
                                      u"\"Name\" = :Name\r\n"
                                      u"WHERE \"ID\" = :Old_ID");
    // COALESCE falls back to the column's own value when the parameter is null. This form can
    // therefore leave columns alone but cannot set one to null.
    EXPECT_EQ(GetUpdateSQL(t, true), u"UPDATE \"Order Items\" SET\r\n"
                                     u"\"ID\" = COALESCE(:ID, \"ID\"),\r\n"
                                     u"\"Unit Price\" = COALESCE(:Unit_Price, \"Unit Price\"),\r\n"
                                     u"\"Name\" = COALESCE(:Name, \"Name\")\r\n"
                                     u"WHERE \"ID\" = :Old_ID");
    // DELETE changes no values, so its condition takes the plain :ID without the Old_ prefix.
    EXPECT_EQ(GetDeleteSQL(t), u"DELETE FROM \"Order Items\"\r\nWHERE \"ID\" = :ID");
}

TEST(SQLGen, NamesWithQuotesAndBlanks)
{
    const TCVNSQLTable t{u"My \"Best\" Table", {{u"Say \"Hi\"", ftInteger}, {u"Full Name", ftString}},
                         {{u"Say \"Hi\"", false}}};
    EXPECT_EQ(GetSelectSQL(t), u"SELECT * FROM \"My \"\"Best\"\" Table\"");
    // The same column name appears in two forms: as an identifier its quotes are doubled, as a
    // parameter they turn into underscores.
    EXPECT_EQ(GetUpdateSQL(t, false), u"UPDATE \"My \"\"Best\"\" Table\" SET\r\n"
                                      u"\"Say \"\"Hi\"\"\" = :Say__Hi_,\r\n"
                                      u"\"Full Name\" = :Full_Name\r\n"
                                      u"WHERE \"Say \"\"Hi\"\"\" = :Old_Say__Hi_");
    EXPECT_EQ(GetDeleteSQL(t), u"DELETE FROM \"My \"\"Best\"\" Table\"\r\nWHERE \"Say \"\"Hi\"\"\" = :Say__Hi_");
}

TEST(SQLGen, KeyConditions)
{
    TFieldDefs fields;
    fields.Add(u"Code", ftString, 10);
    fields.Add(u"Region", ftInteger);
    fields.Add(u"Label", ftWideString, 10);
    TIndexDefs indexes;
    indexes.Add(u"ByLabel", u"Label", {ixUnique});
    // The key is written "code" here but "Code" in the field definitions, so the expected text
    // shows which spelling is used. The index also comes second, after a unique one, to show that
    // position does not decide.
    indexes.Add(u"PK", u"code;Region", {ixPrimary, ixCaseInsensitive});

    // The primary index wins over an earlier unique one; field names come from the definitions.
    EXPECT_EQ(GetKeyWhereClause(DescribeTable(u"T", fields, indexes, false).Key, u"Old_"),
              u"\"Code\" = :Old_Code AND \r\n\"Region\" = :Old_Region");
    // Case-insensitive text keys compare in upper case where the engine asks for it; other types never.
    EXPECT_EQ(GetKeyWhereClause(DescribeTable(u"T", fields, indexes, true).Key, u""),
              u"UPPER(\"Code\") = UPPER(:Code) AND \r\n\"Region\" = :Region");

    // Without a primary index the unique one supplies the key. Only Label is listed as
    // case-insensitive, so only Label gets UPPER. RecordID has no field definition and keeps the
    // name written in the index.
    TIndexDefs unique;
    TIndexDef& byLabel = unique.Add(u"ByLabel", u"Label;RecordID", {ixUnique});
    byLabel.SetCaseInsFields(u"Label");
    EXPECT_EQ(GetKeyWhereClause(DescribeTable(u"T", fields, unique, true).Key, u""),
              u"UPPER(\"Label\") = UPPER(:Label) AND \r\n\"RecordID\" = :RecordID");

    // An index that is neither primary nor unique cannot identify one row, so it yields no key,
    // and an empty key yields empty text.
    TIndexDefs none;
    none.Add(u"Plain", u"Region", {});
    EXPECT_TRUE(DescribeTable(u"T", fields, none, false).Key.empty());
    EXPECT_EQ(GetKeyWhereClause({}, u""), u"");
}

TEST(SQLGen, KeylessTableGetsNoEmptyWhere)
{
    // The empty third member means no key. An UPDATE or DELETE without a WHERE would touch every
    // row of the table, which is why these generators raise an error naming the table instead.
    const TCVNSQLTable t{u"Log", {{u"At", ftDateTime}, {u"Text", ftWideString}}, {}};
    const char* error = "The Log table has no primary key or unique index";
    EXPECT_EQ(ErrorOf([&] { GetUpdateSQL(t, false); }), error);
    EXPECT_EQ(ErrorOf([&] { GetDeleteSQL(t); }), error);
    EXPECT_EQ(ErrorOf([&] { GetBlobSelectSQL(t, u"Text"); }), error);
    EXPECT_EQ(ErrorOf([&] { GetBlobUpdateSQL(t, u"Text"); }), error);
    // Select and Insert need no key.
    TCVNGenerateOptions options;
    options.Select = options.Insert = true;
    const auto commands = GenerateCommands(t, options);
    // The count is asserted rather than expected because the next check indexes the second
    // command.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[1].SQL, u"INSERT INTO \"Log\" VALUES\r\n(\r\n:At,\r\n:Text\r\n)");
    // Asking for a key-dependent command refuses the whole generation before any command is made.
    options.Delete = true;
    EXPECT_EQ(ErrorOf([&] { GenerateCommands(t, options); }), error);
}

TEST(SQLGen, BlobColumns)
{
    const TCVNSQLTable t = Docs();
    // The list follows the column order of the table and includes the content type column.
    EXPECT_EQ(t.BlobList(), (TStringArray{u"Photo", u"Photo_ContentType", u"Thumb"}));
    // BLOB columns and their content types stay out of INSERT and UPDATE; the other names are quoted.
    EXPECT_EQ(GetInsertSQL(t), u"INSERT INTO \"Docs\"\r\n"
                               u"(\r\n\"ID\",\r\n\"Title\",\r\n\"Body\"\r\n)\r\n"
                               u"VALUES\r\n"
                               u"(\r\n:ID,\r\n:Title,\r\n:Body\r\n)");
    EXPECT_EQ(GetUpdateSQL(t, false), u"UPDATE \"Docs\" SET\r\n\"ID\" = :ID,\r\n\"Title\" = :Title,\r\n"
                                      u"\"Body\" = :Body\r\nWHERE \"ID\" = :Old_ID");
    // The BLOB commands address a single column and find the row by the plain key parameter, since
    // the key is not being changed.
    EXPECT_EQ(GetBlobSelectSQL(t, u"Photo"), u"SELECT \"Photo\"\r\nFROM \"Docs\"\r\nWHERE \"ID\" = :ID");
    EXPECT_EQ(GetBlobUpdateSQL(t, u"Photo"), u"UPDATE \"Docs\" SET\r\n\"Photo\" = :Photo\r\nWHERE \"ID\" = :ID");
}

TEST(SQLGen, GeneratedCommandList)
{
    // The flags are given in declaration order; the fourth, the only false one, is
    // ConditionalUpdate, so Update comes out in its plain form.
    TCVNGenerateOptions all{true, true, true, false, true, true, true};
    const auto commands = GenerateCommands(Docs(), all);
    std::vector<String> names;
    for (const auto& c : commands)
        names.push_back(c.Name);
    EXPECT_EQ(names, (std::vector<String>{u"Select", u"Insert", u"Update", u"Delete", u"SelectPhoto", u"UpdatePhoto",
                                          u"SelectPhoto_ContentType", u"UpdatePhoto_ContentType", u"SelectThumb",
                                          u"UpdateThumb"}));
    // Index 7 follows from the order: four table commands at 0 to 3, the Photo pair at 4 and 5,
    // then the Photo_ContentType pair at 6 and 7.
    EXPECT_EQ(commands[7].SQL,
              u"UPDATE \"Docs\" SET\r\n\"Photo_ContentType\" = :Photo_ContentType\r\nWHERE \"ID\" = :ID");

    TCVNGenerateOptions some;
    // ConditionalUpdate changes the text of the Update command and adds no second one, so a single
    // Update is expected in the list.
    some.Update = some.ConditionalUpdate = some.BlobSelect = true;
    names.clear();
    for (const auto& c : GenerateCommands(Docs(), some))
        names.push_back(c.Name);
    EXPECT_EQ(names, (std::vector<String>{u"Update", u"SelectPhoto", u"SelectPhoto_ContentType", u"SelectThumb"}));
    EXPECT_NE(GenerateCommands(Docs(), some)[0].SQL.find(u"COALESCE(:Title, \"Title\")"), String::npos);
}

TEST(SQLGen, GeneratedCommandsRunOnTheInMemoryBackEnd)
{
    TMemConnection connection;
    // The quotes in the table name make every generated command pass through the identifier
    // quoting before the back-end can find the table.
    TMemTableData& data = connection.CreateTable(u"Order \"Items\"");
    data.FieldDefs.Add(u"ID", ftInteger, 0, true);
    data.FieldDefs.Add(u"Unit Price", ftBCD, 2);
    data.FieldDefs.Add(u"Name", ftWideString, 20);
    data.IndexDefs.Add(u"PK", u"ID", {ixPrimary});
    connection.Open();

    TMemDataSet table;
    table.SetConnection(&connection);
    table.SetTableName(data.Name);
    // The description is built from the definitions as the dataset reports them, so both lists are
    // updated before DescribeTable reads them.
    table.FieldDefs().Update();
    table.IndexDefs().Update();
    const TCVNSQLTable description = DescribeTable(data.Name, table.FieldDefs(), table.IndexDefs(), false);
    TCVNGenerateOptions options{true, true, true, true, true, false, false};
    std::vector<TCVNGeneratedCommand> commands = GenerateCommands(description, options);

    // Runs one generated command by name and returns the number of affected rows. AName has to be
    // one of the generated names. Values are given as text under the column names.
    auto run = [&](const String& AName, const std::vector<std::pair<String, String>>& AValues) {
        const auto it = std::find_if(commands.begin(), commands.end(), [&](const auto& c) { return c.Name == AName; });
        TMemDataSet q;
        q.SetConnection(&connection);
        q.SetSQL(it->SQL);
        q.Prepare();
        // ParameterIdentifier turns the column name into the name used in the SQL, so callers can
        // pass "Unit Price" for the parameter :Unit_Price.
        for (const auto& [name, text] : AValues)
            q.Params().ParamByName(ParameterIdentifier(name)).SetText(text);
        return q.ExecSQL();
    };
    EXPECT_EQ(run(u"Insert", {{u"ID", u"1"}, {u"Unit Price", u"2.50"}, {u"Name", u"Widget"}}), 1);
    EXPECT_EQ(run(u"Insert", {{u"ID", u"2"}, {u"Unit Price", u"1"}, {u"Name", u"Gadget"}}), 1);
    // Conditional update: a null parameter keeps the stored value; the key comes from the old values.
    EXPECT_EQ(run(u"Update", {{u"ID", u"10"}, {u"Unit Price", u"null"}, {u"Name", u"Widget 2"}, {u"Old_ID", u"1"}}), 1);
    ASSERT_EQ(data.Rows.size(), 2u);
    EXPECT_EQ(data.Rows[0][0].AsInteger(), 10);
    // The price was passed as null and kept its 2.50; the currency value is scaled by 10000, which
    // gives 25000.
    EXPECT_EQ(data.Rows[0][1].AsCurrency().Scaled, 25000);
    EXPECT_EQ(data.Rows[0][2].AsString(), u"Widget 2");
    EXPECT_EQ(run(u"Delete", {{u"ID", u"2"}}), 1);
    // The row went with the first call, so the same command now matches nothing and reports 0
    // rather than an error.
    EXPECT_EQ(run(u"Delete", {{u"ID", u"2"}}), 0);
    ASSERT_EQ(data.Rows.size(), 1u);

    TMemDataSet select;
    select.SetConnection(&connection);
    select.SetSQL(commands[0].SQL);
    select.Open();
    EXPECT_EQ(select.FieldByName(u"Unit Price").AsString(), u"2.5");
    EXPECT_EQ(select.FieldByName(u"ID").AsInteger(), 10);
}
