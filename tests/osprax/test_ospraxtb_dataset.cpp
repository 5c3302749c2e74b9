// ISAM dataset components: the dataset over a table cursor on the data-access framework (fetching, the ring,
// bookmarks, editing, record numbers and counts, field size checks, calculated fields, cursor filters, Locate and
// Lookup) and the database-bound dataset's hold on its database.
#include <gtest/gtest.h>

#include <map>

#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_database.h"
#include "osprax/components/ospraxtb_dataset.h"
#include "osprax/components/ospraxtb_engine.h"
#include "osprax/components/ospraxtb_session.h"
#include "osprax/components/ospraxtb_triggerrecord.h"
#include "osprax/storage/ospraxen.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "platform/adodb.h"
#include "tests/cvntestutil.h"
#include "tests/osprax/ospraxtablefixture.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;
using cvntest::ErrorOf;

namespace {

// A table dataset reduced to its cursor: the named table of the dataset's database.
class TItemsDataSet : public TOSPRAXDBDataSet {
public:
    // Read when CreateCursorHandle runs, so it has to be set before Open; Bind does that for the
    // tests.
    std::string TableName;

protected:
    // Hands back a cursor that is already open. The name has to be set between construction and
    // OpenCursor, because the cursor learns which table to open from nothing else here.
    TOSPRAXCursor* CreateCursorHandle() override
    {
        auto* cursor = new TOSPRAXCursor(DBHandle());
        cursor->SetTableName(TableName);
        try {
            cursor->OpenCursor();
        } catch (...) {
            // Until the return, this function holds the only pointer to the cursor, so a failed
            // OpenCursor would leak it. The bare throw passes the original exception on to whoever
            // opens the dataset.
            delete cursor;
            throw;
        }
        return cursor;
    }
};

class OSPRAXDataSetTest : public ::testing::Test {
protected:
    // Declared before Database, so the directory with the table files is still there whenever the
    // database is destroyed, members being destroyed in reverse order.
    TTempDir Dir;
    std::unique_ptr<TOSPRAXDatabase> Database;

    void SetUp() override
    {
        InitializeOSPRAXComponents();
        Database = std::make_unique<TOSPRAXDatabase>();
        Database->SetDatabaseName(u"Shop");
        Database->SetDirectory(UTF8ToString(Dir.Path()));
        Database->Open();
        CreateItems();
    }
    void TearDown() override
    {
        // The database must go before the components are finalized. Left to the fixture's
        // destructor, it would be destroyed after TearDown, when FinalizeOSPRAXComponents has
        // already run.
        Database.reset();
        FinalizeOSPRAXComponents();
    }

    // items: ID Integer (primary index), Name String 20, City String 12, Qty Integer, Note memo.
    void CreateItems(const std::string& AName = "items")
    {
        auto* cursor = new TOSPRAXCursor(Database->Handle());
        cursor->SetTableName(AName);
        cursor->SetExclusive(true);
        TOSPRAXFieldDefinitions fields = {MakeField("ID", fdtInteger), MakeField("Name", fdtString, 20),
                                          MakeField("City", fdtString, 12), MakeField("Qty", fdtInteger),
                                          MakeField("Note", fdtBlob, 0, fstMemo)};
        // Field numbers count from 1 while the vector counts from 0: ID gets 1, Name 2, and so on
        // up to Note with 5. Index definitions refer to fields by these numbers.
        for (size_t i = 0; i < fields.size(); ++i)
            fields[i].FieldNum = static_cast<uint16_t>(i + 1);
        TOSPRAXIndexDefinitions indexes{};
        // Key field 1 is the FieldNum of ID, set just above. This index is why the tests read rows
        // in ID order and why a second row with the same ID is refused.
        indexes[0].KeyFields[0] = 1;
        TOSPRAXNewTableSettings settings;
        settings.IndexPageSize = 1024;
        cursor->CreateTable(settings, false, fields, 0, indexes, false);
        delete cursor;
    }

    // Only sets properties and leaves the dataset closed, so a test can still add fields, a filter
    // or CopyOnAppend before it calls Open. ABufferCount is the size of the record ring; small
    // values force the ring to move.
    void Bind(TItemsDataSet& ATable, int ABufferCount = 1, const std::string& AName = "items")
    {
        ATable.SetDatabaseName(u"Shop");
        ATable.TableName = AName;
        ATable.SetBufferCount(ABufferCount);
    }

    // Rows 1..ACount: name "n<i>", city from a short list, quantity i.
    void Fill(int ACount)
    {
        static const char16_t* Cities[] = {u"Oslo", u"Rome", u"oslo", u"Lima"};
        // The rows go in through a local dataset that is destroyed on return, so none of its
        // buffers or position reaches the test.
        TItemsDataSet table;
        Bind(table);
        table.Open();
        // The cities repeat every four rows: 1, 5, 9 are Oslo, 2, 6, 10 Rome, 3, 7, 11 oslo in
        // lower case and 4, 8, 12 Lima. Many expected ID lists below follow from this. Four values
        // are given for five fields, so Note stays null.
        for (int i = 1; i <= ACount; ++i)
            table.AppendRecord({Variant(i), Variant(u"n" + IntToStr(i)), Variant(Cities[(i - 1) % 4]), Variant(i)});
    }

    static int Id(TDataSet& ADataSet) { return ADataSet.FieldByName(u"ID").AsInteger(); }

    // Walks the dataset from First to Eof and so moves it: afterwards the last row is active, not
    // the one before the call. A test that needs a certain record has to go to it again.
    static std::vector<int> Ids(TDataSet& ADataSet)
    {
        std::vector<int> ids;
        for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next())
            ids.push_back(Id(ADataSet));
        return ids;
    }
};

} // namespace

TEST_F(OSPRAXDataSetTest, EmptyAndOneRowTables)
{
    TItemsDataSet table;
    Bind(table, 3);
    table.Open();
    EXPECT_TRUE(table.IsEmpty());
    EXPECT_TRUE(table.Bof());
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(table.RecordCount(), 0);
    // Moving in either direction on an empty table has to be harmless: no exception, and the
    // dataset is still empty afterwards.
    table.Next();
    table.Last();
    table.Prior();
    EXPECT_TRUE(table.IsEmpty());
    EXPECT_TRUE(table.FieldByName(u"ID").IsNull());
    EXPECT_EQ(ErrorOf([&] { table.FieldByName(u"ID").SetAsInteger(1); }), "Dataset is not in edit or insert mode");

    table.Append();
    table.FieldByName(u"ID").SetAsInteger(7);
    table.FieldByName(u"Name").SetAsString(u"seven");
    table.Post();
    EXPECT_EQ(Id(table), 7);
    EXPECT_EQ(table.RecNo(), 1);
    // Closing and opening again drops the buffered record, so the values checked next come from
    // the table and not from the buffer that was posted.
    table.Close();
    table.Open();
    EXPECT_EQ(Id(table), 7);
    EXPECT_EQ(table.FieldByName(u"Name").AsString(), u"seven");
    EXPECT_EQ(table.RecordCount(), 1);
    // Three buffers were asked for but the table has one row: the count is of the buffers filled,
    // not of the ring's size.
    EXPECT_EQ(table.BufferedRecordCount(), 1);
    // Stepping past the only row raises Eof but leaves that row active, so its fields can still be
    // read. Prior does the same with Bof.
    table.Next();
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(Id(table), 7);
    table.Prior();
    EXPECT_TRUE(table.Bof());
    EXPECT_EQ(Id(table), 7);
}

TEST_F(OSPRAXDataSetTest, BrowseEditPostCancelDeleteOnTheRing)
{
    Fill(10);
    TItemsDataSet table;
    Bind(table, 3);
    table.Open();
    EXPECT_EQ(table.FieldDefs().Count(), 5);
    EXPECT_EQ(table.FieldByName(u"Name").DataType(), ftString);
    // Ten rows pass through three buffers, so the walk is complete only if the ring fetches new
    // rows as it moves and neither skips nor repeats one at its edges.
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    table.Last();
    EXPECT_EQ(Id(table), 10);
    EXPECT_EQ(table.RecNo(), 10);
    // MoveBy returns the signed distance really moved. From 10, four steps back stay inside the
    // table, so the result is the full -4 and row 6 is active.
    EXPECT_EQ(table.MoveBy(-4), -4);
    EXPECT_EQ(Id(table), 6);
    EXPECT_EQ(table.RecNo(), 6);
    EXPECT_EQ(table.RecordCount(), 10);

    // Bookmarks: nil sorts last; GotoBookmark centres the record.
    const TBookmark six = table.GetBookmark();
    EXPECT_EQ(static_cast<int32_t>(six.size()), table.Handle()->GetBookmarkSize());
    table.First();
    const TBookmark one = table.GetBookmark();
    EXPECT_EQ(table.CompareBookmarks(one, six), -1);
    EXPECT_EQ(table.CompareBookmarks(six, one), 1);
    EXPECT_EQ(table.CompareBookmarks(six, six), 0);
    EXPECT_EQ(table.CompareBookmarks(six, TBookmark()), -1);
    EXPECT_EQ(table.CompareBookmarks(TBookmark(), six), 1);
    EXPECT_EQ(table.CompareBookmarks(TBookmark(), TBookmark()), 0);
    EXPECT_TRUE(table.BookmarkValid(six));
    table.GotoBookmark(six);
    EXPECT_EQ(Id(table), 6);
    // The ring of three has slots 0 to 2, so slot 1 is the middle. Starting from First makes the
    // jump real, as row 6 is outside the first three rows.
    EXPECT_EQ(table.ActiveRecord(), 1);
    // The IDs run from 1 to 10 without a gap at this point, so record number 3 is also ID 3. After
    // the insert and deletes below the two no longer agree.
    table.SetRecNo(3);
    EXPECT_EQ(Id(table), 3);

    // Edit, post: another dataset on the table reads the change; cancel keeps the record as it was. While editing
    // the old value is the record as it was read.
    table.Edit();
    table.FieldByName(u"Name").SetAsString(u"three");
    EXPECT_EQ(table.FieldByName(u"Name").OldValue().AsString(), u"n3");
    table.Post();
    // A second dataset with a cursor and buffers of its own: what it reads of row 3 can only have
    // come through the table.
    TItemsDataSet other;
    Bind(other);
    other.Open();
    EXPECT_TRUE(other.Locate(u"ID", Variant(3), {}));
    EXPECT_EQ(other.FieldByName(u"Name").AsString(), u"three");
    table.Edit();
    table.FieldByName(u"Name").SetAsString(u"lost");
    table.Cancel();
    EXPECT_EQ(table.FieldByName(u"Name").AsString(), u"three");

    // A key violation keeps the edit; cancelling it leaves the table as it was.
    table.Edit();
    // ID 4 is already taken, so the primary index refuses the post. The dataset stays in dsEdit
    // with the changed values, and Cancel is needed to get back to row 3.
    table.FieldByName(u"ID").SetAsInteger(4);
    EXPECT_NE(ErrorOf([&] { table.Post(); }), "no error");
    EXPECT_EQ(table.State(), dsEdit);
    table.Cancel();
    EXPECT_EQ(Id(table), 3);

    // Insert in front of a record, then delete: the next record becomes active, the last delete takes the prior.
    table.Insert();
    table.FieldByName(u"ID").SetAsInteger(25);
    table.Post();
    EXPECT_EQ(Id(table), 25);
    EXPECT_EQ(table.RecNo(), 11);
    table.Delete();
    EXPECT_TRUE(table.Eof() || Id(table) == 10);
    table.Locate(u"ID", Variant(5), {});
    table.Delete();
    EXPECT_EQ(Id(table), 6);
    // Ten rows, plus 25, less 25 and 5, leaves nine.
    EXPECT_EQ(table.RecordCount(), 9);
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 2, 3, 4, 6, 7, 8, 9, 10}));
    // The record another dataset deleted: its edit fails with the engine's error.
    other.Locate(u"ID", Variant(6), {});
    table.Locate(u"ID", Variant(6), {});
    table.Delete();
    EXPECT_NE(ErrorOf([&] { other.Edit(); }), "no error");
    EXPECT_EQ(other.State(), dsBrowse);
}

TEST_F(OSPRAXDataSetTest, FieldValuesAreCheckedAgainstTheirFieldSizes)
{
    Fill(2);
    TItemsDataSet table;
    Bind(table);
    // Persistent fields whose sizes differ from the columns: Name 3 (column 20), City 40 (column 12).
    table.FieldDefs().Update();
    table.FieldDefs()[0].CreateField(&table);
    CreateFieldOfType(&table, u"Name", ftString, 3);
    CreateFieldOfType(&table, u"City", ftString, 40);
    TField& label = CreateFieldOfType(&table, u"Label", ftString, 10);
    // Label has no column behind it. Its value comes from the OnCalcFields handler, which reads
    // City, so it changes when City is edited and when another row becomes active.
    label.SetFieldKind(fkCalculated);
    table.SetOnCalcFields([](TDataSet& ADataSet) {
        ADataSet.FieldByName(u"Label").SetAsString(ADataSet.FieldByName(u"City").AsString() + u"!");
    });
    table.Open();
    EXPECT_EQ(table.FieldByName(u"Name").AsString(), u"n1");
    table.Edit();
    table.FieldByName(u"Name").SetAsString(u"Annabelle");
    EXPECT_EQ(table.FieldByName(u"Name").AsString(), u"Ann"); // the field's three characters
    // The lower of the two limits wins. Name was cut by its field (3 against a column of 20); here
    // 35 characters fit the field's 40 but not the column's 12.
    table.FieldByName(u"City").SetAsString(String(35, u'x'));
    EXPECT_EQ(table.FieldByName(u"City").AsString(), String(12, u'x')); // the column's twelve
    // City now holds twelve characters and the handler adds the exclamation mark, 13 in all. The
    // cut to 10 therefore drops the mark as well, and only x's are left.
    EXPECT_EQ(label.AsString(), String(10, u'x'));                        // recalculated, cut to its size
    table.Post();
    EXPECT_EQ(table.FieldByName(u"City").AsString(), String(12, u'x'));
    EXPECT_EQ(label.AsString(), String(10, u'x'));
    table.Next();
    EXPECT_EQ(label.AsString(), u"Rome!");
    EXPECT_EQ(ErrorOf([&] { table.FieldByName(u"Name").SetAsString(u"z"); }),
              "Dataset is not in edit or insert mode");
}

TEST_F(OSPRAXDataSetTest, RecordCountsFiltersAndFind)
{
    Fill(12);
    TItemsDataSet table;
    Bind(table, 4);
    table.SetFilterText(u"City = 'Oslo'");
    table.Open(); // Filtered is off: the text builds nothing yet
    EXPECT_EQ(table.RecordCount(), 12);
    EXPECT_TRUE(table.IsSequenced());
    table.SetFiltered(true);
    // The comparison minds case, so the lower-case oslo of rows 3, 7 and 11 is left out until
    // foCaseInsensitive is set below.
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 5, 9}));
    EXPECT_EQ(table.RecordCount(), 3);
    EXPECT_EQ(table.FilterRecordCount(), 3);
    EXPECT_FALSE(table.IsSequenced());
    // With this setting off, RecordCount gives all 12 rows although the filter still hides nine of
    // them, and the dataset calls itself sequenced again. The setting belongs to the engine
    // instance, not to this dataset, so it is put back right after the checks.
    GetEngine()->Instance().SetFilterRecordCounts(false);
    EXPECT_EQ(table.RecordCount(), 12);
    EXPECT_TRUE(table.IsSequenced());
    GetEngine()->Instance().SetFilterRecordCounts(true);

    table.SetFilterOptions({foCaseInsensitive});
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 3, 5, 7, 9, 11}));
    // An expression that cannot be parsed must not replace the one in force: the old text stays
    // readable and the same six rows still pass.
    EXPECT_NE(ErrorOf([&] { table.SetFilterText(u"City = "); }), "no error");
    EXPECT_EQ(table.Filter(), u"City = 'Oslo'");
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 3, 5, 7, 9, 11}));

    // A callback filter works with the expression (both must accept).
    int calls = 0;
    // While the handler runs, the dataset is in dsFilter and its fields read the record being
    // tested, not the active one. The expression passes 1, 3, 5, 7, 9 and 11; Qty above 4 then
    // leaves 5, 7, 9 and 11.
    table.SetOnFilterRecord([&](TDataSet& ADataSet, bool& AAccept) {
        ++calls;
        EXPECT_EQ(ADataSet.State(), dsFilter);
        AAccept = ADataSet.FieldByName(u"Qty").AsInteger() > 4;
    });
    EXPECT_EQ(Ids(table), (std::vector<int>{5, 7, 9, 11}));
    EXPECT_GT(calls, 0);
    table.SetFilterText(u"");
    EXPECT_EQ(Ids(table), (std::vector<int>{5, 6, 7, 8, 9, 10, 11, 12}));

    // Find with Filtered off: the filters pick the record, the ring shows every record.
    table.SetFiltered(false);
    table.SetFilterText(u"Qty >= 10");
    table.SetOnFilterRecord({});
    // Qty equals the row's ID, so the filter fits 10, 11 and 12. Prior then reaches row 9, which
    // does not fit: plain moves ignore the filter while Filtered is off, and FindNext takes it up
    // again from there.
    EXPECT_TRUE(table.FindFirst());
    EXPECT_EQ(Id(table), 10);
    table.Prior();
    EXPECT_EQ(Id(table), 9);
    EXPECT_TRUE(table.FindNext());
    EXPECT_EQ(Id(table), 10);
    EXPECT_TRUE(table.FindNext());
    EXPECT_EQ(Id(table), 11);
    EXPECT_TRUE(table.FindLast());
    EXPECT_EQ(Id(table), 12);
    // No row after 12 fits. The failed search returns false and leaves the active record alone.
    EXPECT_FALSE(table.FindNext());
    EXPECT_EQ(Id(table), 12);
    EXPECT_EQ(table.RecordCount(), 12);
}

TEST_F(OSPRAXDataSetTest, LocateAndLookupThroughTheCursor)
{
    Fill(8);
    TItemsDataSet table;
    Bind(table, 3);
    table.Open();
    int scrolls = 0;
    table.SetAfterScroll([&](TDataSet&) { ++scrolls; });
    struct TCase {
        const char16_t* Fields;
        std::vector<Variant> Values;
        TLocateOptions Options;
        int Expected; // 0: not found
    };
    // Expected is the ID of the first match in index order. Rome gives 2 and not 6; the name n
    // matches nothing as a whole value but n1 as a partial key; Lima with n8 passes over row 4,
    // whose name is n4, and finds 8; Rome with 6 passes over row 2 in the same way.
    const TCase cases[] = {
        {u"City", {Variant(u"Rome")}, {}, 2},
        {u"City", {Variant(u"OSLO")}, {}, 0},
        {u"City", {Variant(u"oSLo")}, {loCaseInsensitive}, 1},
        {u"Name", {Variant(u"n")}, {}, 0},
        {u"Name", {Variant(u"n")}, {loPartialKey}, 1},
        {u"City;Name", {Variant(u"Lima"), Variant(u"n8")}, {}, 8},
        {u"City;Qty", {Variant(u"Rome"), Variant(6)}, {}, 6},
        // One value for two fields: the second is searched blank.
        {u"City;Name", {Variant(u"Rome")}, {}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(cvntest::U8(String(c.Fields) + u" " + c.Values[0].AsString()));
        // Each case starts on row 3. A failed search must leave that row active, and a match on
        // row 1 or 2 shows that the search begins at the first row and not at the current one.
        table.First();
        table.Next();
        table.Next();
        // Reset after the positioning moves, which fire AfterScroll too. What is counted is the
        // Locate alone: one event when it finds a row, none when it does not.
        scrolls = 0;
        EXPECT_EQ(table.Locate(c.Fields, c.Values, c.Options), c.Expected != 0);
        EXPECT_EQ(Id(table), c.Expected ? c.Expected : 3);
        EXPECT_EQ(scrolls, c.Expected ? 1 : 0);
    }
    // Lookup: values of the found record; the active record stays, no scroll event.
    scrolls = 0;
    EXPECT_EQ(table.Lookup(u"Name", Variant(u"n4"), u"City").AsString(), u"Lima");
    // Rows 3 and 7 both have oslo; the quantity 7 picks the second. With several result fields the
    // values come back as a vector in the order the fields were named.
    EXPECT_EQ(table.Lookup(u"City;Qty", {Variant(u"oslo"), Variant(7)}, u"ID;Name"),
              (std::vector<Variant>{Variant(7), Variant(u"n7")}));
    EXPECT_TRUE(table.Lookup(u"Name", Variant(u"zz"), u"City").IsNull());
    EXPECT_EQ(scrolls, 0);
    EXPECT_EQ(Id(table), 3);
    // The Lookups moved the cursor to other rows to read them. Next still goes from 3 to 4, so the
    // position has to be restored after each one, not just the visible record.
    table.Next();
    EXPECT_EQ(Id(table), 4);

    EXPECT_EQ(ErrorOf([&] { table.Locate(u"", Variant(1), {}); }), "No fields specified for locate");
    EXPECT_EQ(ErrorOf([&] { table.Locate(u"Note", Variant(u"x"), {}); }),
              "Blob field 'Note' not allowed in locate or lookup");
    EXPECT_EQ(ErrorOf([&] { table.Locate(u"Nope", Variant(1), {}); }), "Field 'Nope' not found");
    EXPECT_EQ(table.State(), dsBrowse);
}

TEST_F(OSPRAXDataSetTest, CopyOnAppendAndBlobs)
{
    Fill(3);
    TItemsDataSet table;
    Bind(table);
    table.SetCopyOnAppend(true);
    table.Open();
    table.Next();
    table.Edit();
    table.FieldByName(u"Note").SetAsString(u"a memo");
    table.Post();
    // Append copies from the active record, row 2. The ID has to be replaced before Post, since
    // the primary index already holds a 2.
    table.Append();
    EXPECT_EQ(table.FieldByName(u"Name").AsString(), u"n2");
    EXPECT_EQ(table.FieldByName(u"City").AsString(), u"Rome");
    table.FieldByName(u"ID").SetAsInteger(40);
    table.Post();
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 2, 3, 40}));
    table.Locate(u"ID", Variant(2), {});
    EXPECT_EQ(table.FieldByName(u"Note").AsString(), u"a memo");
    TBytes bytes;
    // Takes the number of the field, not its position in a list, fills the byte vector and returns
    // the length: the six characters of the memo are six bytes.
    EXPECT_EQ(table.GetBlobFieldData(table.FieldByName(u"Note").FieldNo(), bytes), 6);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "a memo");
}

TEST_F(OSPRAXDataSetTest, TheDatabaseIsHeldWhileNeeded)
{
    TItemsDataSet table;
    table.TableName = "items";
    table.SetDatabaseName(Database->Directory());
    EXPECT_EQ(table.DatabaseName().find(u'/'), String::npos);
    table.SetDatabaseName(u"Shop");
    // Setting the name does not look up the database or hold it. The pointer is null until Open,
    // or a flag, needs it.
    EXPECT_EQ(table.Database(), nullptr);
    table.Open();
    ASSERT_EQ(table.Database(), Database.get());
    EXPECT_TRUE(table.DatabaseFlag(0));
    EXPECT_EQ(ErrorOf([&] { table.SetDatabaseName(u"Other"); }), "Cannot perform this operation on an open dataset");
    // SetDatabaseFlag returns the flag's former value: false on the first call, true on the
    // repeated one, and true again below where the flag is cleared.
    EXPECT_FALSE(table.SetDatabaseFlag(3, true));
    EXPECT_TRUE(table.SetDatabaseFlag(3, true));
    // Close gives up the hold that Open took, but the database is let go only when no flag is
    // left. Until then the name cannot change, and the error speaks of an open database instead of
    // an open dataset.
    table.Close();
    EXPECT_EQ(table.Database(), Database.get()); // flag 3 still holds it
    EXPECT_EQ(ErrorOf([&] { table.SetDatabaseName(u"Other"); }), "Cannot perform this operation on an open database");
    EXPECT_TRUE(table.SetDatabaseFlag(3, false));
    EXPECT_EQ(table.Database(), nullptr);
    // The database closing closes its datasets.
    table.Open();
    Database->Close();
    EXPECT_FALSE(table.Active());
}

TEST_F(OSPRAXDataSetTest, ATriggerRecordChangesTheRecordTheEngineWrites)
{
    Fill(2);
    TOSPRAXTriggerRecord trigger;
    std::vector<String> seen;
    TOSPRAXEngineManager* engine = Database->Handle()->EngineManager();
    // The handler captures trigger and seen by reference, and the database that holds it outlives
    // them. It is therefore taken off again before the test ends.
    engine->SetOnTrigger([&](uint8_t AType, TOSPRAXSessionManager*, TOSPRAXDatabaseManager*, TOSPRAXCursor* ACursor,
                             int32_t ANumber, uint8_t* ABuffer, uint8_t* AOldBuffer) {
        // Type 0 arrives here for the appended row and type 2 for the edited one, as the cities
        // Trigger0 and Trigger2 show at the end. Other types are let through untouched.
        if (AType != 0 && AType != 2)
            return;
        // Lays the record object over the engine's own buffers, so a field set below changes the
        // row that is about to be written. As a dataset it has exactly this one record, so one
        // Next gives Eof and one Prior gives Bof.
        trigger.SetRecordBuffers(ACursor, ANumber, ABuffer, AOldBuffer, true);
        EXPECT_EQ(trigger.DataSet().RecordCount(), 1);
        EXPECT_EQ(trigger.RecNo(), ANumber);
        trigger.DataSet().Next();
        EXPECT_TRUE(trigger.DataSet().Eof());
        trigger.DataSet().Prior();
        EXPECT_TRUE(trigger.DataSet().Bof());
        trigger.EndEdit(); // not editing: nothing
        // Outside an edit a write is ignored.
        trigger.SetFieldValue(u"City", Variant(u"ignored"));
        trigger.BeginEdit();
        seen.push_back(trigger.GetFieldValue(u"Name").AsString());
        // For an update both versions are at hand: GetFieldValue has just read the new name, one,
        // while OldValue reads n1 from the old buffer.
        if (AType == 2) {
            EXPECT_EQ(trigger.FieldByName(u"Name").OldValue().AsString(), u"n1");
        }
        trigger.SetFieldValue(u"City", Variant(u"Trigger" + IntToStr(AType)));
        EXPECT_TRUE(trigger.Modified());
        trigger.EndEdit();
        EXPECT_FALSE(trigger.GetEditing());
    });
    TItemsDataSet table;
    Bind(table);
    table.Open();
    // Only ID and Name are given, so the city found in row 3 later can only have been put there by
    // the trigger.
    table.AppendRecord({Variant(3), Variant(u"n3")});
    table.First();
    table.Edit();
    table.FieldByName(u"Name").SetAsString(u"one");
    table.Post();
    engine->SetOnTrigger({});
    EXPECT_EQ(seen, (std::vector<String>{u"n3", u"one"}));
    // The trigger changed the records beneath the dataset, so its rows are read again before the
    // checks. Row 2 was not written while the handler was set and keeps Rome.
    table.Refresh();
    EXPECT_EQ(table.Lookup(u"ID", Variant(3), u"City").AsString(), u"Trigger0");
    EXPECT_EQ(table.Lookup(u"ID", Variant(1), u"City").AsString(), u"Trigger2");
    EXPECT_EQ(table.Lookup(u"ID", Variant(2), u"City").AsString(), u"Rome");
    EXPECT_EQ(trigger.RecordHash().size(), 32u);
}

namespace {

// What the scenario sees of a dataset: every row (ID, Name, City, Qty and a calculated label), then the records that
// three searches reach and one looked-up value.
std::vector<String> ScenarioView(TDataSet& ADataSet)
{
    std::vector<String> view;
    for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next()) {
        String row;
        // All values are compared as text with a bar after each one, so a column may have a
        // different field type on each back-end and still give the same row.
        for (const char16_t* name : {u"ID", u"Name", u"City", u"Qty", u"Label"})
            row += ADataSet.FieldByName(name).AsString() + u"|";
        view.push_back(row);
    }
    // Adds the ID that was reached, or the word none. A Locate leaves the dataset on its match,
    // yet the next one may find an earlier row, because each search starts from the beginning.
    auto locate = [&](const char16_t* AFields, std::vector<Variant> AValues, TLocateOptions AOptions) {
        view.push_back(ADataSet.Locate(AFields, AValues, AOptions) ? ADataSet.FieldByName(u"ID").AsString()
                                                                    : String(u"none"));
    };
    locate(u"City", {Variant(u"Ro")}, {loPartialKey});
    locate(u"City", {Variant(u"LIMA")}, {loCaseInsensitive});
    // Expected to fail. Row 3 has quantity 9 but its city is the lower-case oslo, row 5 is
    // deleted, and row 1 has Oslo with quantity 1.
    locate(u"City;Qty", {Variant(u"Oslo"), Variant(9)}, {});
    view.push_back(ADataSet.Lookup(u"Name", Variant(u"three"), u"City").AsString());
    return view;
}

// Persistent fields of the definitions and a calculated label (Name and City), the same on both back-ends.
void AddScenarioFields(TDataSet& ADataSet)
{
    ADataSet.FieldDefs().Update();
    // Memo columns get no field: the table built in SQLite below has no Note, and both datasets
    // have to carry the same fields.
    for (int i = 0; i < ADataSet.FieldDefs().Count(); ++i)
        if (ADataSet.FieldDefs()[i].DataType() != ftMemo && ADataSet.FieldDefs()[i].DataType() != ftWideMemo)
            ADataSet.FieldDefs()[i].CreateField(&ADataSet);
    CreateFieldOfType(&ADataSet, u"Label", ftWideString, 30).SetFieldKind(fkCalculated);
    ADataSet.SetOnCalcFields([](TDataSet& AData) {
        AData.FieldByName(u"Label").SetAsString(AData.FieldByName(u"Name").AsString() + u"@" +
                                                 AData.FieldByName(u"City").AsString());
    });
}

} // namespace

// One scenario (browse, edit, post, delete, append, Locate, Lookup, calculated fields) on an ISAM table and on the
// same rows through the ODBC back-end over SQLite: one framework, the same view.
TEST_F(OSPRAXDataSetTest, OneScenarioOnTwoBackEnds)
{
    Fill(8);
    TItemsDataSet isam;
    Bind(isam, 3);
    // Comes before Open, like the same call for the ODBC query below, so that both datasets open
    // with these persistent fields.
    AddScenarioFields(isam);
    isam.Open();
    ASSERT_TRUE(isam.Locate(u"ID", Variant(3), {}));
    isam.Edit();
    isam.FieldByName(u"Name").SetAsString(u"three");
    isam.FieldByName(u"Qty").SetAsInteger(9);
    isam.Post();
    ASSERT_TRUE(isam.Locate(u"ID", Variant(5), {}));
    isam.Delete();
    isam.Append();
    isam.FieldByName(u"ID").SetAsInteger(9);
    isam.FieldByName(u"Name").SetAsString(u"nine");
    isam.FieldByName(u"City").SetAsString(u"Roma");
    isam.FieldByName(u"Qty").SetAsInteger(9);
    isam.Post();
    const std::vector<String> isamView = ScenarioView(isam);

    // The same rows in SQLite, the same changes by statements (the ODBC dataset is read-only).
    TADOConnection connection;
    connection.SetConnectionString(
        UTF8ToString("DRIVER=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so;Database=" + Dir.File("shop.db")));
    connection.Open();
    TADOQuery command;
    command.SetConnection(&connection);
    auto exec = [&](const String& ASQL) {
        command.SetSQL(ASQL);
        command.ExecSQL();
    };
    exec(u"CREATE TABLE items (ID integer PRIMARY KEY, Name varchar(20), City varchar(12), Qty integer)");
    // Has to repeat the cities of Fill in the same order, since the two views are compared row by
    // row.
    static const char16_t* Cities[] = {u"Oslo", u"Rome", u"oslo", u"Lima"};
    for (int i = 1; i <= 8; ++i) {
        command.SetSQL(u"INSERT INTO items VALUES (:ID, :Name, :City, :Qty)");
        command.Params().ParamByName(u"ID").SetAsInteger(i);
        command.Params().ParamByName(u"Name").SetAsString(u"n" + IntToStr(i));
        command.Params().ParamByName(u"City").SetAsString(Cities[(i - 1) % 4]);
        command.Params().ParamByName(u"Qty").SetAsInteger(i);
        command.ExecSQL();
    }
    exec(u"UPDATE items SET Name = 'three', Qty = 9 WHERE ID = 3");
    exec(u"DELETE FROM items WHERE ID = 5");
    exec(u"INSERT INTO items VALUES (9, 'nine', 'Roma', 9)");
    TADOQuery odbc;
    odbc.SetConnection(&connection);
    // The order must be asked for: the ISAM table delivers its rows by the primary index on ID,
    // and both the row comparison and the first match of each Locate depend on the same order.
    odbc.SetSQL(u"SELECT ID, Name, City, Qty FROM items ORDER BY ID");
    AddScenarioFields(odbc);
    odbc.Open();
    const std::vector<String> odbcView = ScenarioView(odbc);

    EXPECT_EQ(isamView, odbcView);
    // Eight rows, less row 5, plus row 9, are eight again; three searches and one lookup add four
    // entries. With row 5 gone, ID 9 is at position 7 and the search results start at position 8.
    ASSERT_EQ(isamView.size(), 12u);
    EXPECT_EQ(isamView[2], u"3|three|oslo|9|three@oslo|");
    EXPECT_EQ(isamView[7], u"9|nine|Roma|9|nine@Roma|");
    EXPECT_EQ(std::vector<String>(isamView.begin() + 8, isamView.end()),
              (std::vector<String>{u"2", u"4", u"none", u"oslo"}));
}

TEST_F(OSPRAXDataSetTest, ExportImportAndStreams)
{
    Fill(5);
    TItemsDataSet items;
    Bind(items, 2);
    items.Open();
    // Moves off the first row, so that the check after the export can tell a restored position
    // from a reset one.
    items.Next();
    std::vector<uint16_t> progress;
    items.SetOnExportProgress([&](TDataSet&, uint16_t APercent) { progress.push_back(APercent); });
    const String file = UTF8ToString(Dir.File("items.csv"));
    // Writes a comma-separated file with a heading line and only the four named fields; Note stays
    // out. Text is put in quotes and numbers are not, as the check for row 3 shows.
    items.ExportTable(file, u',', true, {u"ID", u"Name", u"City", u"Qty"});
    EXPECT_EQ(Id(items), 2); // the dataset stays where it was
    EXPECT_FALSE(progress.empty());
    const std::string text = ReadFileBytes(Dir.File("items.csv"));
    EXPECT_EQ(text.substr(0, text.find('\r')), "ID,Name,City,Qty");
    EXPECT_NE(text.find("3,\"n3\",\"oslo\",3"), std::string::npos);
    EXPECT_NE(ErrorOf([&] { items.ExportTable(file, u',', true, {u"Nope"}); }).find("name 'Nope'"),
              std::string::npos);

    CreateItems("copy");
    TItemsDataSet copy;
    Bind(copy, 3, "copy");
    copy.Open();
    EXPECT_TRUE(copy.IsEmpty());
    // The heading flag has to match the way the file was written, so that the line of names is not
    // read as a row.
    copy.ImportTable(file, u',', true);
    EXPECT_EQ(Ids(copy), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(copy.Locate(u"ID", Variant(4), {}));
    EXPECT_EQ(copy.FieldByName(u"City").AsString(), u"Lima");

    // The engine's stream of the rows, saved and loaded into another table.
    items.Edit();
    items.FieldByName(u"Note").SetAsString(u"memo two");
    items.Post();
    TBytesStream stream;
    items.SaveToStream(stream);
    EXPECT_GT(stream.Size(), 0);
    CreateItems("loaded");
    TItemsDataSet loaded;
    Bind(loaded, 3, "loaded");
    loaded.Open();
    loaded.LoadFromStream(stream);
    EXPECT_EQ(Ids(loaded), (std::vector<int>{1, 2, 3, 4, 5}));
    loaded.Locate(u"ID", Variant(2), {});
    EXPECT_EQ(loaded.FieldByName(u"Name").AsString(), u"n2");
    EXPECT_EQ(loaded.FieldByName(u"Note").AsString(), u"memo two");
}

// ---- Cached updates ------------------------------------------------------------------------------------------------

namespace {

// The names of the table's rows by ID, read through a dataset of its own.
std::map<int, String> RowsOf(TDataSet& AOther)
{
    std::map<int, String> rows;
    // AOther may hold rows buffered before another dataset changed them, so it is refreshed before
    // the walk. The walk also moves it to its last row.
    AOther.Refresh();
    for (AOther.First(); !AOther.Eof(); AOther.Next())
        rows[AOther.FieldByName(u"ID").AsInteger()] = AOther.FieldByName(u"Name").AsString();
    return rows;
}

void SetName(TDataSet& ADataSet, int AId, const String& AName)
{
    // ASSERT_TRUE returns from this helper only: the test records a failure, but the caller goes
    // on. On success the changed row stays active, which the cached updates test uses to edit its
    // memo next.
    ASSERT_TRUE(ADataSet.Locate(u"ID", Variant(AId), {}));
    ADataSet.Edit();
    ADataSet.FieldByName(u"Name").SetAsString(AName);
    ADataSet.Post();
}

} // namespace

TEST_F(OSPRAXDataSetTest, CachedUpdatesAppliedAndCancelled)
{
    Fill(6);
    TItemsDataSet other;
    Bind(other);
    other.Open();
    // Row 4, deleted in the cache below, has a memo.
    ASSERT_TRUE(other.Locate(u"ID", Variant(4), {}));
    other.Edit();
    other.FieldByName(u"Note").SetAsString(u"a memo of four");
    other.Post();
    const std::map<int, String> before = RowsOf(other);

    TItemsDataSet table;
    Bind(table, 3);
    table.Open();
    table.SetFilterText(u"Qty > 1");
    table.SetFiltered(true);
    table.ApplyCachedUpdates(); // not caching: nothing
    table.CancelCachedUpdates();

    // Edit, delete, append (with a memo), and a row appended and deleted again; then cancel.
    const auto edit = [&] {
        table.BeginCachedUpdates();
        EXPECT_TRUE(table.CachingUpdates());
        EXPECT_FALSE(table.CachedUpdatesModified());
        // The cache is filled with the rows the filter let through, 2 to 6, and the filter is then
        // off while caching lasts. Cancel, apply or Close turns it on again.
        EXPECT_FALSE(table.Filtered());
        EXPECT_EQ(Ids(table), (std::vector<int>{2, 3, 4, 5, 6}));
        SetName(table, 3, u"changed");
        table.Edit();
        table.FieldByName(u"Note").SetAsString(u"a memo of three");
        table.Post();
        ASSERT_TRUE(table.Locate(u"ID", Variant(4), {}));
        table.Delete();
        table.AppendRecord({Variant(10), Variant(u"ten"), Variant(u"Oslo"), Variant(10)});
        table.Edit();
        table.FieldByName(u"Note").SetAsString(u"a memo of ten");
        table.Post();
        // Row 11 exists only in the cache and is deleted there, so it must reach the table neither
        // as an insert nor as a delete.
        table.AppendRecord({Variant(11), Variant(u"gone")});
        table.Delete();
        EXPECT_TRUE(table.CachedUpdatesModified());
        EXPECT_EQ(Ids(table), (std::vector<int>{2, 3, 5, 6, 10}));
        // The table itself has not changed.
        EXPECT_EQ(RowsOf(other), before);
    };
    edit();
    table.CancelCachedUpdates();
    EXPECT_FALSE(table.CachingUpdates());
    EXPECT_TRUE(table.Filtered());
    EXPECT_EQ(table.Filter(), u"Qty > 1");
    EXPECT_EQ(Ids(table), (std::vector<int>{2, 3, 4, 5, 6}));
    EXPECT_EQ(table.Lookup(u"ID", Variant(3), u"Name").AsString(), u"n3");
    EXPECT_EQ(table.Lookup(u"ID", Variant(4), u"Note").AsString(), u"a memo of four");
    EXPECT_TRUE(table.Lookup(u"ID", Variant(3), u"Note").IsNull());
    EXPECT_EQ(RowsOf(other), before);

    // The same edits applied: the table gets each once, the filter in force comes back.
    edit();
    table.ApplyCachedUpdates();
    EXPECT_FALSE(table.CachingUpdates());
    EXPECT_TRUE(table.Filtered());
    EXPECT_EQ(Ids(table), (std::vector<int>{2, 3, 5, 6, 10}));
    // Row 1 was hidden by the filter and never entered the cache. It has to be unchanged after the
    // apply, which is why the expected rows start from the full map taken before.
    std::map<int, String> after = before;
    after[3] = u"changed";
    after.erase(4);
    after[10] = u"ten";
    EXPECT_EQ(RowsOf(other), after);
    ASSERT_TRUE(other.Locate(u"ID", Variant(10), {}));
    EXPECT_EQ(other.FieldByName(u"Note").AsString(), u"a memo of ten");
    ASSERT_TRUE(other.Locate(u"ID", Variant(3), {}));
    EXPECT_EQ(other.FieldByName(u"Note").AsString(), u"a memo of three");

    // Closing while caching drops the cache and keeps the filter settings.
    table.BeginCachedUpdates();
    SetName(table, 2, u"dropped");
    table.Close();
    EXPECT_FALSE(table.CachingUpdates());
    EXPECT_TRUE(table.Filtered());
    table.Open();
    EXPECT_EQ(Ids(table), (std::vector<int>{2, 3, 5, 6, 10}));
    EXPECT_EQ(RowsOf(other), after);
}

TEST_F(OSPRAXDataSetTest, CachedUpdateErrorsAreRetriedSkippedOrAborted)
{
    Fill(4);
    TItemsDataSet other;
    Bind(other);
    other.Open();
    TItemsDataSet table;
    Bind(table, 2);
    table.Open();

    // One entry for each call of the error handler. Conflict is true when the engine reports
    // OSPRAX_KEYORRECDELETED, which is how a row changed by the other dataset shows itself here.
    struct TCall {
        TUpdateType Type;
        int Id;
        String Old;
        bool Conflict;
    };
    std::vector<TCall> calls;
    // The answers to give for each ID, in order, each used once. With none left, or for an ID not
    // listed, the handler answers uaFail.
    std::map<int, std::vector<TUpdateAction>> answers;
    table.SetOnCachedUpdateError([&](TOSPRAXDataSet& ASender, TOSPRAXTriggerRecord& ARecord, const std::exception& E,
                                     TUpdateType AType, TUpdateAction& AAction) {
        EXPECT_EQ(&ASender, &table);
        EXPECT_EQ(AAction, uaFail);
        const auto* engine = dynamic_cast<const EOSPRAXEngineError*>(&E);
        const int id = ARecord.GetFieldValue(u"ID").AsInteger();
        // OldValue gives what the table holds now, theirs1 for row 1, and not the n1 that the
        // cache had read. This lets a handler compare both sides before it decides.
        calls.push_back({AType, id, ARecord.FieldByName(u"Name").OldValue().AsString(),
                         engine != nullptr && engine->ErrorCode() == OSPRAX_KEYORRECDELETED});
        std::vector<TUpdateAction>& queue = answers[id];
        AAction = queue.empty() ? uaFail : queue.front();
        if (!queue.empty())
            queue.erase(queue.begin());
        // A change to the record followed by uaRetry is what gets written on the second try. Row 1
        // thus ends as merged, neither mine1 nor theirs1.
        if (AAction == uaRetry && id == 1)
            ARecord.SetFieldValue(u"Name", Variant(u"merged"));
    });

    // Rows 1 and 2 changed in the cache and by another dataset meanwhile; 5 appended in both; 3 deleted in the
    // cache; 4 deleted in the cache and changed by the other dataset.
    table.BeginCachedUpdates();
    SetName(table, 1, u"mine1");
    SetName(table, 2, u"mine2");
    for (int id : {3, 4}) {
        ASSERT_TRUE(table.Locate(u"ID", Variant(id), {}));
        table.Delete();
    }
    table.AppendRecord({Variant(5), Variant(u"mine5")});
    SetName(other, 1, u"theirs1");
    SetName(other, 2, u"theirs2");
    SetName(other, 4, u"theirs4");
    other.AppendRecord({Variant(5), Variant(u"theirs5")});
    const std::map<int, String> theirs = RowsOf(other);

    // Aborted at the first conflict: nothing is posted, every edit is kept.
    answers[1] = {uaAbort};
    table.ApplyCachedUpdates();
    EXPECT_TRUE(table.CachingUpdates());
    EXPECT_EQ(RowsOf(other), theirs);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Type, utUpdate);
    EXPECT_TRUE(calls[0].Conflict);
    EXPECT_EQ(calls[0].Old, u"theirs1");

    // Row 1 retried with a merged name, rows 2 and 4 skipped, row 5 retried unchanged (a key violation again), then
    // skipped.
    calls.clear();
    answers[1] = {uaRetry};
    answers[2] = {uaSkip};
    answers[4] = {uaSkip};
    answers[5] = {uaRetry, uaSkip};
    table.ApplyCachedUpdates();
    EXPECT_FALSE(table.CachingUpdates());
    // The calls are for 1, 2, 4, 5 and 5 again. Row 3 was deleted in the cache and left alone by
    // the other dataset, so its delete goes through without a call.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].Id, 1);
    EXPECT_EQ(calls[1].Id, 2);
    EXPECT_EQ(calls[1].Type, utUpdate);
    EXPECT_EQ(calls[2].Id, 4);
    EXPECT_EQ(calls[2].Type, utDelete);
    EXPECT_TRUE(calls[2].Conflict);
    EXPECT_EQ(calls[2].Old, u"theirs4");
    EXPECT_EQ(calls[3].Type, utInsert);
    EXPECT_EQ(calls[3].Id, 5);
    // The clash on ID 5 is a key violation, not a changed row, so the conflict flag is off.
    // Retrying it unchanged only brings the same error back.
    EXPECT_FALSE(calls[3].Conflict);
    EXPECT_EQ(calls[4].Id, 5);
    std::map<int, String> expected = theirs;
    expected[1] = u"merged";
    expected.erase(3);
    EXPECT_EQ(RowsOf(other), expected);
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 2, 4, 5}));
}

TEST_F(OSPRAXDataSetTest, AFailingApplyKeepsEveryEditForARetry)
{
    Fill(4);
    TItemsDataSet other;
    Bind(other);
    other.Open();
    TItemsDataSet table;
    Bind(table, 3);
    table.Open();

    table.BeginCachedUpdates();
    SetName(table, 1, u"a1");
    ASSERT_TRUE(table.Locate(u"ID", Variant(2), {}));
    table.Delete();
    table.AppendRecord({Variant(9), Variant(u"mine9")});
    other.AppendRecord({Variant(9), Variant(u"theirs9")});
    const std::map<int, String> theirs = RowsOf(other);

    // Without a handler the key violation of row 9 ends the apply: the change of row 1 and the delete of row 2,
    // posted before it, are rolled back with the apply's own transaction.
    EXPECT_NE(ErrorOf([&] { table.ApplyCachedUpdates(); }), "(no error)");
    EXPECT_TRUE(table.CachingUpdates());
    EXPECT_TRUE(table.CachedUpdatesModified());
    EXPECT_FALSE(Database->Handle()->InTransaction());
    EXPECT_EQ(RowsOf(other), theirs);
    // The failed apply leaves the cache as it was edited: 2 is still missing, 9 is still there and
    // row 1 still has its new name, although the table has none of this.
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 3, 4, 9}));
    EXPECT_EQ(table.Lookup(u"ID", Variant(1), u"Name").AsString(), u"a1");

    // Inside the caller's transaction a failure is the caller's to roll back; caching stays on all the same.
    Database->StartTransaction();
    EXPECT_NE(ErrorOf([&] { table.ApplyCachedUpdates(); }), "(no error)");
    // The apply does not end a transaction it did not start. It leaves it open after the failure,
    // so the caller's Rollback has to follow to undo what was already posted.
    EXPECT_TRUE(Database->Handle()->InTransaction());
    EXPECT_TRUE(table.CachingUpdates());
    Database->Rollback();
    EXPECT_EQ(RowsOf(other), theirs);

    // The clash mended in the cache, the retry applies every edit once.
    ASSERT_TRUE(table.Locate(u"ID", Variant(9), {}));
    table.Edit();
    // A new ID for the cached row ends the clash: the other dataset's 9 stays in the table and the
    // cached row goes in as 19.
    table.FieldByName(u"ID").SetAsInteger(19);
    table.Post();
    table.ApplyCachedUpdates();
    EXPECT_FALSE(table.CachingUpdates());
    std::map<int, String> expected = theirs;
    expected[1] = u"a1";
    expected.erase(2);
    expected[19] = u"mine9";
    EXPECT_EQ(RowsOf(other), expected);
}

TEST_F(OSPRAXDataSetTest, OneCacheCursorRefilledFromItsOwner)
{
    Fill(3);
    auto owner = std::make_unique<TOSPRAXCursor>(Database->Handle());
    owner->SetTableName("items");
    owner->OpenCursor();
    // The owner keeps the cache and hands out a plain pointer. It must not be deleted here, nor
    // used once the owner is closed, when CacheCursor returns null.
    TOSPRAXCursor* cache = owner->GetCachedUpdatesCursor();
    ASSERT_NE(cache, nullptr);
    EXPECT_TRUE(cache->CachedUpdates());
    EXPECT_TRUE(cache->Exclusive());
    EXPECT_EQ(cache->GetRecordCount(), 3);
    // The owner is no cache: applying it does nothing.
    owner->ApplyCachedUpdatesToCursor(cache, false);
    EXPECT_EQ(cache->GetRecordCount(), 3);

    // A row deleted in the cache; the owner's table gains one meanwhile. Asked again, the same cache holds the
    // owner's rows afresh.
    std::vector<uint8_t> row(cache->RecordSize(), 0);
    cache->SetToBegin();
    // Zero means that a record was read. It fills the buffer with the first row, which
    // DeleteRecord needs to be given.
    ASSERT_EQ(cache->GetNextRecord(row.data()), 0);
    cache->DeleteRecord(row.data(), true);
    EXPECT_EQ(cache->GetRecordCount(), 2);
    {
        TItemsDataSet other;
        Bind(other);
        other.Open();
        other.AppendRecord({Variant(4), Variant(u"n4")});
    }
    // The owner has to take in row 4, written by another dataset, before the cache is filled
    // again. The new count is 4, the three old rows and this one, so the delete made in the cache
    // is discarded.
    owner->Refresh();
    EXPECT_EQ(owner->GetCachedUpdatesCursor(), cache);
    EXPECT_EQ(cache->GetRecordCount(), 4);
    owner->CloseCursor();
    EXPECT_EQ(owner->CacheCursor(), nullptr);
}
