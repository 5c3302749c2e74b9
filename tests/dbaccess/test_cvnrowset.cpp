// Row sets and schemas: row numbers, sorts and searches, nested transactions with their commit and rollback, the
// JSON forms of rows, row sets and schema transactions, BLOB and memo streams with loading on demand, and a schema's
// round trip through a real SQLite database over ODBC.
#include <gtest/gtest.h>

#include <memory>

#include "dbaccess/cvnadodb.h"
#include "dbaccess/cvnrowset.h"
#include "memengine.h"
#include "net/cvnhttpcommon.h"
#include "platform/odbc.h"
#include "tests/cvntestutil.h"

using namespace memengine;

namespace {

using cvntest::ErrorOf;

// Column positions of the test row set.
enum { cID, cName, cPrice, cFlag, cDay, cNotes, cPhoto, cOther };

// A schema "Shop" with a row set "Items" of every kind of column.
struct TShop {
    TCVNSchema Schema{u"Shop"};
    TCVNRowSet* Items;

    TShop()
    {
        Items = Schema.NewRowSet(u"Items");
        TCVNRowSetColumns& columns = Items->Columns();
        columns.Add(std::make_unique<TCVNRowSetColumn>(u"ID", ctInteger));
        columns.Add(std::make_unique<TCVNRowSetColumn>(u"Name", ctString, 20));
        columns.Add(std::make_unique<TCVNRowSetColumn>(u"Price", ctFloat));
        columns.Add(std::make_unique<TCVNRowSetColumn>(u"Flag", ctBoolean));
        columns.Add(std::make_unique<TCVNRowSetColumn>(u"Day", ctDate));
        columns.Add(std::make_unique<TCVNRowSetColumn>(u"Notes", ctMemo));
        columns.Add(std::make_unique<TCVNRowSetColumn>(u"Photo", ctBlob));
        columns.Add(std::make_unique<TCVNRowSetColumn>(u"Other", ctOther));
    }

    // A row added with an ID value, a name (nullptr: null) and a price (negative: null).
    TCVNRowSetRow* Add(int64_t AID, const char16_t* AName, double APrice = -1, TCVNRowSet* ARowSet = nullptr)
    {
        TCVNRowSet& rowSet = ARowSet != nullptr ? *ARowSet : *Items;
        std::unique_ptr<TCVNRowSetRow> row = rowSet.CreateNewRow();
        row->SetValue(cID, TCVNValue(AID));
        if (AName != nullptr)
            row->SetValue(cName, TCVNValue(AName));
        if (APrice >= 0)
            row->SetValue(cPrice, TCVNValue(APrice));
        return rowSet.AddRow(*row);
    }

    // The row numbers in the order of the active sort.
    std::vector<int32_t> Order(TCVNRowSet* ARowSet = nullptr) const
    {
        TCVNRowSet& rowSet = ARowSet != nullptr ? *ARowSet : *Items;
        std::vector<int32_t> ids;
        for (int i = 0; i < rowSet.Count(); ++i)
            ids.push_back(rowSet.GetRow(i)->ID());
        return ids;
    }

    // A sort on one column made active.
    void SortBy(int AColumn, TCVNSortDirection ADirection, bool ACaseInsensitive = false,
                bool ALocaleInsensitive = false)
    {
        TCVNRowSetSort* sort = Items->BeginSort();
        sort->Columns().Add(Items->Columns().GetColumn(AColumn));
        sort->Columns().SetDirection(0, ADirection);
        sort->SetCaseInsensitive(ACaseInsensitive);
        sort->SetLocaleInsensitive(ALocaleInsensitive);
        Items->EndSort();
    }

    // The value of a column of the stored row with that number, as text ("undefined" for none).
    std::string Value(int32_t ARowID, int AColumn)
    {
        TCVNRowSetRow* row = Items->GetRowByID(ARowID);
        if (row == nullptr)
            return "(no row)";
        const TCVNValue& value = row->ValueRef(AColumn);
        return value.IsUndefined() ? "undefined" : U8(value.GetAsString());
    }
};

TEST(RowSets, RowNumbersFollowOneAnotherAndStayUnique)
{
    TShop shop;
    EXPECT_EQ(shop.Add(1, u"a")->ID(), 1);
    TCVNRowSetRow* second = shop.Add(2, u"b");
    EXPECT_EQ(shop.Add(3, u"c")->ID(), 3);
    std::unique_ptr<TCVNRowSetRow> copy = shop.Items->CreateNewRow();
    copy->Assign(*second, true);
    shop.Items->DeleteRow(*copy);
    EXPECT_EQ(shop.Add(4, u"d")->ID(), 4);
    EXPECT_EQ(shop.Order(), (std::vector<int32_t>{1, 3, 4}));
    EXPECT_EQ(ErrorOf([&] { shop.Items->DeleteRow(*copy); }), "The row was not found in the rowset (2)");
    EXPECT_EQ(ErrorOf([&] { shop.Items->UpdateRow(*copy, *copy); }), "The row was not found in the rowset (2)");
    shop.Items->DeleteRow(*copy, false);
    EXPECT_EQ(shop.Items->Count(), 3);

    // Rows read from JSON keep the numbers they come with while those are free; later numbers follow the highest,
    // and after the largest number the numbering starts again with the lowest free one.
    shop.Items->LoadRows(uR"({"Rows": [{"CVNRowID": 3, "ID": 30}, {"CVNRowID": 9, "ID": 90}, {"ID": 100},
                                       {"CVNRowID": 0, "ID": 0}, {"CVNRowID": 2147483647, "ID": 7}]})");
    EXPECT_EQ(shop.Order(), (std::vector<int32_t>{1, 3, 4, 5, 9, 10, 11, 2147483647}));
    EXPECT_EQ(shop.Value(5, cID), "30"); // 3 was taken
    EXPECT_EQ(shop.Value(10, cID), "100");
    EXPECT_EQ(shop.Add(8, u"h")->ID(), 2);
    EXPECT_EQ(shop.Add(9, u"i")->ID(), 6);
    EXPECT_EQ(shop.Items->GetRowNoForID(6), 6);
    EXPECT_EQ(shop.Items->GetRowNoForID(12), 0);
}

TEST(RowSets, RowJSONAndRowsJSONRoundTrip)
{
    TShop shop;
    TCVNRowSetRow* row = shop.Add(1, u"Zo\u00EB \"q\"", 12.5);
    row->SetValue(cFlag, TCVNValue(true));
    row->SetValue(cDay, TCVNValue(int64_t(1709164800000)));
    row->SetValue(cNotes, TCVNValue(u"line 1\r\nline 2"));
    row->SetValue(cOther, TCVNValue(u"not written"));
    row->GetStream(cPhoto)->WriteBuffer("\x01\x02", 2);
    shop.Add(2, nullptr);
    const String rows = shop.Items->GetRows();
    // BLOB and type-0 columns are left out; an undefined value is null.
    EXPECT_EQ(U8(rows), "{ \"Rows\": [{ \"CVNRowID\": 1, \"ID\": 1, \"Name\": \"Zo\xC3\xAB \\\"q\\\"\", \"Price\": 12.5, "
                        "\"Flag\": true, \"Day\": 1709164800000, \"Notes\": \"line 1\\u000D\\u000Aline 2\" }, "
                        "{ \"CVNRowID\": 2, \"ID\": 2, \"Name\": null, \"Price\": null, \"Flag\": null, \"Day\": null, "
                        "\"Notes\": null }] }");

    TShop again;
    again.Items->LoadRows(rows);
    EXPECT_EQ(again.Items->GetRows(), rows);

    // Properties in any order and of any letter case; names of no column and type-0 values are skipped; a BLOB
    // takes a string as its load URL and the value 0 (there, not loaded yet); null leaves a row as it is.
    TShop read;
    read.Items->LoadRows(uR"({"Rows": [{"photo": "?column=Photo&ID=5", "Unknown": {"a": [1]}, "Other": 3,
                                        "price": 4, "cvnrowid": 7, "Name": "x", "Flag": false}, null]})");
    TCVNRowSetRow* loaded = read.Items->GetRowByID(7);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetLoadParameters(cPhoto), u"?column=Photo&ID=5");
    EXPECT_EQ(loaded->ValueRef(cPhoto).GetAsInteger(), 0);
    EXPECT_TRUE(loaded->GetNull(cOther));
    EXPECT_EQ(loaded->ValueRef(cPrice).GetType(), evtDouble);
    EXPECT_EQ(read.Order(), (std::vector<int32_t>{7, 8}));
    EXPECT_TRUE(read.Items->GetRowByID(8)->GetNull(cName));

    for (const char16_t* bad : {uR"({"Rows": [{"ID": "one"}]})", uR"({"Rows": [{"Flag": 1}]})", uR"({"Rowz": []})"}) {
        TShop broken;
        EXPECT_NE(ErrorOf([&] { broken.Items->LoadRows(bad); }).find("Expected"), std::string::npos) << U8(bad);
    }
}

TEST(RowSets, SortsOrderByTheirColumnsDirectionsAndCaseOptions)
{
    struct {
        const char* Name;
        TCVNSortDirection Direction;
        bool CaseInsensitive, LocaleInsensitive;
        std::vector<int32_t> Order;
    } cases[] = {
        // Undefined first; by the user's collation lower case comes before upper case of the same letter.
        {"locale", sdAscending, false, false, {5, 3, 2, 1, 6, 4}},
        // Equal keys keep row-number order whichever the direction.
        {"locale, no case, descending", sdDescending, true, false, {1, 4, 6, 2, 3, 5}},
        {"ordinal", sdAscending, false, true, {5, 2, 4, 3, 1, 6}},
        {"ordinal, no case", sdAscending, true, true, {5, 2, 3, 1, 4, 6}},
        {"skipped column", sdNone, false, false, {1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TShop shop;
        for (const char16_t* name : {u"b", u"A", u"a", u"B", static_cast<const char16_t*>(nullptr), u"b"})
            shop.Add(0, name);
        shop.SortBy(cName, c.Direction, c.CaseInsensitive, c.LocaleInsensitive);
        EXPECT_TRUE(shop.Items->Sorted());
        EXPECT_EQ(shop.Order(), c.Order);
    }

    // Two columns: Booleans false first, then prices descending; floats, integers and dates compare as numbers.
    TShop shop;
    const double prices[] = {2, 10, 2.5, 10, 1};
    for (int i = 0; i < 5; ++i)
        shop.Add(0, u"x", prices[i])->SetValue(cFlag, TCVNValue(i % 2 == 0));
    TCVNRowSetSort* sort = shop.Items->BeginSort();
    sort->Columns().Add(shop.Items->Columns().GetColumn(u"flag"));
    sort->Columns().Add(shop.Items->Columns().GetColumn(u"PRICE"));
    sort->Columns().SetDirection(1, sdDescending);
    shop.Items->EndSort();
    EXPECT_EQ(shop.Order(), (std::vector<int32_t>{2, 4, 3, 1, 5}));
    shop.Items->ClearSort();
    EXPECT_FALSE(shop.Items->Sorted());
    EXPECT_EQ(shop.Order(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST(RowSets, SortsFollowEveryChange)
{
    TShop shop;
    for (double price : {5.0, 1.0, 9.0})
        shop.Add(0, u"x", price);
    shop.SortBy(cPrice, sdDescending);
    EXPECT_EQ(shop.Order(), (std::vector<int32_t>{3, 1, 2}));
    // New rows go where their values belong, in a descending sort too, and equal values after the older rows.
    for (double price : {7.0, 0.5, 9.0, 5.0})
        shop.Add(0, u"x", price);
    EXPECT_EQ(shop.Order(), (std::vector<int32_t>{3, 6, 4, 1, 7, 2, 5}));
    EXPECT_EQ(shop.Items->GetRowNoForID(7), 5);

    std::unique_ptr<TCVNRowSetRow> changed = shop.Items->CreateNewRow();
    changed->Assign(*shop.Items->GetRowByID(5), true);
    changed->SetValue(cPrice, TCVNValue(8.0));
    changed->SetID(0); // the stored row keeps its own number
    shop.Items->UpdateRow(*shop.Items->GetRowByID(5), *changed);
    EXPECT_EQ(shop.Value(5, cPrice), "8");
    EXPECT_EQ(shop.Order(), (std::vector<int32_t>{3, 6, 5, 4, 1, 7, 2}));
    shop.Items->DeleteRow(*shop.Items->GetRowByID(6));
    EXPECT_EQ(shop.Order(), (std::vector<int32_t>{3, 5, 4, 1, 7, 2}));
    EXPECT_EQ(shop.Items->RowIDSort()->Count(), 6);

    // Options change the order at once; a column leaving the row set leaves its sorts, and the rows keep their
    // other values in place.
    shop.Items->ActiveSort()->Columns().SetDirection(0, sdAscending);
    EXPECT_EQ(shop.Order(), (std::vector<int32_t>{2, 1, 7, 4, 5, 3}));
    shop.Items->Columns().Delete(cPrice);
    EXPECT_EQ(shop.Items->ActiveSort()->Columns().Count(), 0);
    EXPECT_EQ(shop.Order(), (std::vector<int32_t>{1, 2, 3, 4, 5, 7}));
    EXPECT_EQ(shop.Items->Columns().GetColumn(u"Flag")->Index(), 2);
    EXPECT_EQ(shop.Value(3, 1), "x");
    EXPECT_EQ(U8(shop.Items->GetRowByID(3)->GetName(2)), "Flag");
    shop.Items->Columns().Insert(1, std::make_unique<TCVNRowSetColumn>(u"Code", ctString));
    EXPECT_TRUE(shop.Items->GetRowByID(3)->GetNull(1));
    EXPECT_EQ(shop.Value(3, 2), "x");
    EXPECT_EQ(shop.Items->Columns().GetColumn(u"flag")->Index(), 3);
}

TEST(RowSets, FindRowSearchesTheSortOrScansTheRows)
{
    TShop shop;
    for (const char16_t* name : {u"Charlie", u"alpha", u"Bravo", u"beta", u"Delta"})
        shop.Add(0, name, 1);
    shop.SortBy(cName, sdAscending, true, true); // alpha beta Bravo Charlie Delta
    TCVNRowSetColumns byName;
    byName.Add(shop.Items->Columns().GetColumn(cName));
    struct {
        const char16_t* Name;
        bool Nearest, Partial;
        int32_t Result;
    } cases[] = {
        {u"BRAVO", false, false, 3}, {u"br", false, true, 3},   {u"b", false, true, 2},
        {u"bz", false, false, 0},    {u"bz", true, false, -4},  {u"a", true, false, -1},
        {u"zulu", true, false, 0},   {u"Alpha", true, false, 1},
    };
    std::unique_ptr<TCVNRowSetRow> pattern = shop.Items->CreateNewRow();
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.Name));
        pattern->SetValue(cName, TCVNValue(c.Name));
        EXPECT_EQ(shop.Items->FindRow(byName, *pattern, c.Nearest, true, true, c.Partial), c.Result);
    }

    // Descending: the nearest row is the first that follows the pattern in the sort's order.
    shop.SortBy(cName, sdDescending, true, true); // Delta Charlie Bravo beta alpha
    pattern->SetValue(cName, TCVNValue(u"bz"));
    EXPECT_EQ(shop.Items->FindRow(byName, *pattern, true, true, true, false), -3);
    pattern->SetValue(cName, TCVNValue(u"a"));
    EXPECT_EQ(shop.Items->FindRow(byName, *pattern, true, true, true, false), 0);

    // Other columns or other case options than the sort's: a scan, which finds no nearest matches.
    TCVNRowSetColumns byPrice;
    byPrice.Add(shop.Items->Columns().GetColumn(cPrice));
    pattern->SetValue(cPrice, TCVNValue(1.0));
    EXPECT_EQ(shop.Items->FindRow(byPrice, *pattern, false, false, false, false), 1);
    pattern->SetValue(cName, TCVNValue(u"BETA"));
    EXPECT_EQ(shop.Items->FindRow(byName, *pattern, false, false, true, false), 0);
    EXPECT_EQ(shop.Items->FindRow(byName, *pattern, false, true, false, false), 4);
    EXPECT_EQ(ErrorOf([&] { shop.Items->FindRow(byPrice, *pattern, true, false, false, false); }),
              "You can only search for nearest matches in the \"Items\" dataset when searching on columns that "
              "match the current sort order");
}

TEST(RowSets, TemporaryRowsAreShownButNeverOwned)
{
    TShop shop;
    shop.Add(1, u"a");
    shop.Add(2, u"b");
    std::unique_ptr<TCVNRowSetRow> editor = shop.Items->CreateNewRow();
    shop.Items->InsertTemporaryRow(1, editor.get());
    EXPECT_EQ(shop.Order(), (std::vector<int32_t>{1, 0, 2}));
    shop.Items->DeleteTemporaryRow(0); // a stored row stays
    shop.Items->DeleteTemporaryRow(1);
    EXPECT_EQ(shop.Order(), (std::vector<int32_t>{1, 2}));
    // A row set that is emptied or freed lets go of a temporary row without freeing it.
    shop.Items->InsertTemporaryRow(2, editor.get());
    shop.Items->Empty();
    EXPECT_EQ(shop.Items->Count(), 0);
    shop.Items->InsertTemporaryRow(0, editor.get());
}

// The transaction's operations as "Operation:row set:before ID/after ID" in order.
std::string Operations(TCVNTransaction* ATransaction)
{
    if (ATransaction == nullptr)
        return "(none)";
    std::string text;
    for (int i = 0; i < ATransaction->Count(); ++i) {
        const TCVNRowSetOperation& operation = *ATransaction->GetOperation(i);
        text += (text.empty() ? "" : " ") + std::to_string(operation.OperationType()) + ":" +
                std::to_string(operation.RowSet()->ID()) + ":" +
                (operation.BeforeRow() ? std::to_string(operation.BeforeRow()->ID()) : "-") + "/" +
                (operation.AfterRow() ? std::to_string(operation.AfterRow()->ID()) : "-");
    }
    return text;
}

void Rename(TCVNRowSet* ARowSet, int32_t ARowID, const char16_t* AName)
{
    std::unique_ptr<TCVNRowSetRow> row = ARowSet->CreateNewRow();
    row->Assign(*ARowSet->GetRowByID(ARowID), true);
    row->SetValue(cName, TCVNValue(AName));
    ARowSet->UpdateRow(*ARowSet->GetRowByID(ARowID), *row);
}

TEST(Schemas, ANestedCommitAppendsItsOperationsToTheParent)
{
    TShop shop;
    TCVNRowSet* other = shop.Schema.NewRowSet(u"Other");
    other->Columns().Add(std::make_unique<TCVNRowSetColumn>(u"ID", ctInteger));
    shop.Add(1, u"a");
    shop.Add(2, u"b");
    EXPECT_EQ(shop.Schema.TransactionLevel(), -1);
    EXPECT_EQ(shop.Schema.GetCommitTransaction(), u"");

    shop.Schema.StartTransaction();
    Rename(shop.Items, 1, u"A");
    shop.Schema.StartTransaction();
    EXPECT_EQ(shop.Schema.TransactionLevel(), 1);
    shop.Add(3, u"c", 2.5);
    shop.Items->DeleteRow(*shop.Items->GetRowByID(2));
    shop.Add(7, nullptr, -1, other);
    EXPECT_EQ(Operations(shop.Schema.ActiveTransaction()), "1:1:-/3 3:1:2/- 1:2:-/1");
    EXPECT_EQ(Operations(shop.Schema.ParentTransaction()), "2:1:1/1");
    EXPECT_EQ(shop.Schema.GetCommitTransaction(), u"");
    shop.Schema.Commit();
    EXPECT_EQ(shop.Schema.TransactionLevel(), 0);
    EXPECT_TRUE(shop.Schema.InTransaction());
    EXPECT_EQ(Operations(shop.Schema.ActiveTransaction()), "2:1:1/1 1:1:-/3 3:1:2/- 1:2:-/1");

    // The client-transaction request of the outermost transaction.
    EXPECT_EQ(U8(shop.Schema.GetCommitTransaction()),
              "{ \"Operations\": [{ \"DataSet\": \"Items\", \"RowSet\": 1, \"Operation\": 2, "
              "\"BeforeRow\": { \"CVNRowID\": 1, \"ID\": 1, \"Name\": \"a\", \"Price\": null, \"Flag\": null, "
              "\"Day\": null, \"Notes\": null }, "
              "\"AfterRow\": { \"CVNRowID\": 1, \"ID\": 1, \"Name\": \"A\", \"Price\": null, \"Flag\": null, "
              "\"Day\": null, \"Notes\": null } }, "
              "{ \"DataSet\": \"Items\", \"RowSet\": 1, \"Operation\": 1, \"BeforeRow\": null, "
              "\"AfterRow\": { \"CVNRowID\": 3, \"ID\": 3, \"Name\": \"c\", \"Price\": 2.5, \"Flag\": null, "
              "\"Day\": null, \"Notes\": null } }, "
              "{ \"DataSet\": \"Items\", \"RowSet\": 1, \"Operation\": 3, "
              "\"BeforeRow\": { \"CVNRowID\": 2, \"ID\": 2, \"Name\": \"b\", \"Price\": null, \"Flag\": null, "
              "\"Day\": null, \"Notes\": null }, \"AfterRow\": null }, "
              "{ \"DataSet\": \"Other\", \"RowSet\": 2, \"Operation\": 1, \"BeforeRow\": null, "
              "\"AfterRow\": { \"CVNRowID\": 1, \"ID\": 7 } }] }");

    shop.Schema.Commit();
    EXPECT_EQ(shop.Schema.TransactionLevel(), -1);
    EXPECT_FALSE(shop.Schema.InTransaction());
    EXPECT_EQ(Operations(shop.Schema.ActiveTransaction()), "(none)");
    EXPECT_EQ(ErrorOf([&] { shop.Schema.Commit(); }), "No transaction is active");
    EXPECT_EQ(ErrorOf([&] { shop.Schema.Rollback(); }), "No transaction is active");
}

TEST(Schemas, RollbackUndoesItsLevelOnly)
{
    TShop shop;
    shop.Add(1, u"a", 1);
    shop.Add(2, u"b", 2);
    shop.SortBy(cName, sdAscending);
    const String before = shop.Items->GetRows();

    shop.Schema.StartTransaction();
    Rename(shop.Items, 1, u"x");
    shop.Schema.StartTransaction();
    Rename(shop.Items, 1, u"y");
    shop.Items->DeleteRow(*shop.Items->GetRowByID(1));
    shop.Add(3, u"c");
    EXPECT_EQ(shop.Order(), (std::vector<int32_t>{2, 3}));
    shop.Schema.Rollback();
    // The deleted row is back under its own number with the values the parent level gave it.
    EXPECT_EQ(shop.Schema.TransactionLevel(), 0);
    EXPECT_EQ(shop.Order(), (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(shop.Value(1, cName), "x");
    EXPECT_EQ(Operations(shop.Schema.ActiveTransaction()), "2:1:1/1");

    // A row that is not there is not recorded as deleted.
    std::unique_ptr<TCVNRowSetRow> ghost = shop.Items->CreateNewRow(42);
    shop.Items->DeleteRow(*ghost, false);
    EXPECT_EQ(Operations(shop.Schema.ActiveTransaction()), "2:1:1/1");

    // Changes of a row set that takes no part in transactions are not recorded and stay.
    shop.Items->SetIncludeInTransaction(false);
    shop.Add(4, u"d");
    shop.Items->SetIncludeInTransaction(true);
    shop.Schema.Rollback();
    EXPECT_EQ(shop.Schema.TransactionLevel(), -1);
    EXPECT_FALSE(shop.Schema.InTransaction());
    EXPECT_EQ(shop.Value(1, cName), "a");
    EXPECT_EQ(shop.Order(), (std::vector<int32_t>{1, 2, 4}));
    shop.Items->DeleteRow(*shop.Items->GetRowByID(4));
    EXPECT_EQ(shop.Items->GetRows(), before);
}

TEST(Schemas, ARemovedRowSetLivesUntilItsOperationsGo)
{
    TShop shop;
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> alive = sentinel;
    shop.Items->SetOnLoadRowColumn([sentinel](std::u16string_view, TCVNRowSet&, std::u16string_view, TCVNStream&,
                                              const TCVNHTTPParameters&) {});
    sentinel.reset();
    shop.Schema.StartTransaction();
    shop.Add(1, u"a");
    shop.Schema.StartTransaction();
    shop.Schema.RemoveRowSet(shop.Items);
    EXPECT_EQ(shop.Schema.RowSetCount(), 0);
    EXPECT_EQ(shop.Schema.GetRowSetByID(1), nullptr);
    shop.Schema.RemoveRowSet(shop.Items); // no longer the schema's: ignored
    shop.Schema.Commit();
    EXPECT_FALSE(alive.expired());
    EXPECT_NE(shop.Schema.GetCommitTransaction().find(u"\"DataSet\": \"Items\""), String::npos);
    shop.Schema.Rollback(); // undoes the insert in the removed row set, then frees it with the operation
    EXPECT_TRUE(alive.expired());

    // A row set without operations goes at once, and row-set numbers go on.
    TCVNRowSet* next = shop.Schema.NewRowSet(u"Next");
    EXPECT_EQ(next->ID(), 2);
    shop.Schema.RemoveRowSet(next);
    EXPECT_EQ(shop.Schema.RowSetCount(), 0);
}

TEST(Schemas, TransactionAnswersUpdateTheirRows)
{
    TShop shop;
    shop.Add(0, u"a");
    shop.Add(0, u"b");
    shop.SortBy(cID, sdAscending);
    shop.Schema.UpdateTransactionRows(u"");
    shop.Schema.UpdateTransactionRows(uR"({"Rows": [
        {"RowSet": 1, "CVNRowID": 2, "Row": {"ID": 5, "CVNRowID": 9}},
        {"RowSet": 1, "CVNRowID": 1, "Row": {"ID": 7, "Name": null}},
        {"RowSet": 1, "CVNRowID": 3, "Row": {"ID": 1}},
        {"RowSet": 4, "CVNRowID": 1, "Row": {"ID": 1}}]})");
    // The number inside a row never moves the row; the sort follows the new values.
    EXPECT_EQ(shop.Value(2, cID), "5");
    EXPECT_EQ(shop.Value(1, cID), "7");
    EXPECT_EQ(shop.Value(1, cName), "undefined");
    EXPECT_EQ(shop.Items->GetRowByID(9), nullptr);
    EXPECT_EQ(shop.Order(), (std::vector<int32_t>{2, 1}));
    EXPECT_NE(ErrorOf([&] { shop.Schema.UpdateTransactionRows(uR"({"Rows": [{"CVNRowID": 1, "RowSet": 1}]})"); })
                  .find("Expected \"RowSet\""),
              std::string::npos);
}

std::string Bytes(TCVNStream& AStream)
{
    std::string bytes(static_cast<size_t>(AStream.Size()), '\0');
    AStream.SetPosition(0);
    AStream.ReadBuffer(bytes.data(), AStream.Size());
    return bytes;
}

TEST(RowSets, BlobAndMemoStreams)
{
    TShop shop;
    TCVNRowSetRow* row = shop.Add(1, u"a");
    EXPECT_EQ(row->GetStream(cName), nullptr);
    // A BLOB's value is its size.
    EXPECT_FALSE(row->GetStreamLoaded(cPhoto));
    TCVNRowSetRowStream* photo = row->GetStream(cPhoto);
    photo->WriteBuffer("abc", 3);
    EXPECT_EQ(row->GetValue(cPhoto).GetAsInteger(), 3);
    photo->SetSize(1);
    EXPECT_EQ(row->GetValue(cPhoto).GetAsInteger(), 1);
    row->SetValue(cPhoto, TCVNValue(99)); // ignored
    EXPECT_EQ(row->GetValue(cPhoto).GetAsInteger(), 1);

    // A memo's stream holds its text as UTF-16 and gives it back on request.
    row->SetValue(cNotes, TCVNValue(u"h\u00E9"));
    TCVNRowSetRowStream* notes = row->GetStream(cNotes);
    EXPECT_EQ(Bytes(*notes), std::string("h\0\xE9\0", 4));
    notes->SetSize(0);
    notes->WriteChars(u"new");
    EXPECT_EQ(U8(row->GetValue(cNotes).GetAsString()), "h\xC3\xA9");
    row->UpdateFromBlobStream(cNotes);
    EXPECT_EQ(U8(row->GetValue(cNotes).GetAsString()), "new");
    row->SetValue(cNotes, TCVNValue(u"ok"));
    EXPECT_EQ(Bytes(*notes), std::string("o\0k\0", 4));

    // Copies have streams of their own.
    std::unique_ptr<TCVNRowSetRow> copy = shop.Items->CreateNewRow();
    copy->Assign(*row, true);
    photo->SetSize(0);
    ASSERT_TRUE(copy->GetStreamLoaded(cPhoto));
    EXPECT_EQ(Bytes(*copy->GetStream(cPhoto)), "a");
    EXPECT_EQ(copy->GetValue(cPhoto).GetAsInteger(), 1);

    row->Clear(cPhoto);
    EXPECT_TRUE(row->GetNull(cPhoto));
    EXPECT_EQ(photo->Size(), 0);
    EXPECT_EQ(ErrorOf([&] { row->GetValue(8); }), "List index out of bounds (8)");
}

TEST(RowSets, BlobsLoadOnDemandThroughTheHandler)
{
    TShop shop;
    shop.Items->LoadRows(uR"({"Rows": [{"CVNRowID": 1, "Photo": "?column=Photo&Code=a%26b%3Dc%20d"},
                                       {"CVNRowID": 2, "Photo": null}]})");
    std::vector<std::string> calls;
    bool fail = true;
    shop.Items->SetOnLoadRowColumn([&](std::u16string_view ADatabaseName, TCVNRowSet& ARowSet,
                                       std::u16string_view AColumnName, TCVNStream& AStream,
                                       const TCVNHTTPParameters& AParameters) {
        calls.push_back(U8(ADatabaseName) + " " + U8(ARowSet.Name()) + " " + U8(AColumnName) + " " +
                        U8(AParameters.Values(u"column")) + " " + U8(AParameters.Values(u"Code")));
        AStream.WriteBuffer("part", 4);
        if (fail)
            throw Exception(u"The server went away");
        AStream.WriteBuffer("\x00\xFF", 2);
    });
    TCVNRowSetRow* row = shop.Items->GetRowByID(1);
    // A failed load leaves neither a stream nor a changed value.
    EXPECT_EQ(ErrorOf([&] { row->GetStream(cPhoto); }), "The server went away");
    EXPECT_FALSE(row->GetStreamLoaded(cPhoto));
    EXPECT_EQ(row->ValueRef(cPhoto).GetAsInteger(), 0);
    fail = false;
    EXPECT_EQ(row->GetValue(cPhoto).GetAsInteger(), 6);
    EXPECT_EQ(Bytes(*row->GetStream(cPhoto)), std::string("part\x00\xFF", 6));
    EXPECT_EQ(calls, (std::vector<std::string>{"Shop Items Photo Photo a&b=c d", "Shop Items Photo Photo a&b=c d"}));
    // A null BLOB is not loaded by reading its value.
    EXPECT_TRUE(shop.Items->GetRowByID(2)->GetValue(cPhoto).IsUndefined());
    EXPECT_FALSE(shop.Items->GetRowByID(2)->GetStreamLoaded(cPhoto));
    EXPECT_EQ(calls.size(), 2u);
}

// ---- A schema against SQLite over ODBC ------------------------------------------------------------------------------

class TSQLiteManager : public TCVNDatabaseManager {
public:
    void ReferenceGrantedPrivilege(std::u16string_view) override {}
    void DereferenceGrantedPrivilege(std::u16string_view) override {}
};

class SQLiteSchemas : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "cvnrowset.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        FFolder = pattern;
        FConnectionString =
            UTF8ToString("DRIVER=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so;Database=" + FFolder + "/shop.db");
        Exec("CREATE TABLE \"Items\" (\"ID\" integer PRIMARY KEY, \"Name\" varchar(20), \"Price\" double, \"Flag\" "
             "boolean, \"Day\" date, \"Stamp\" timestamp, \"Photo\" blob)");
        Exec("INSERT INTO \"Items\" VALUES (1, 'One', 1.5, 1, '2024-02-29', '2024-02-29 13:45:30.125', X'00FF0D0A')");
        Exec("INSERT INTO \"Items\" (\"ID\", \"Name\") VALUES (2, 'Two')");

        TCVNObjectProperties settings(TCVNDatabase::PropertiesBuckets);
        settings.SetValue(u"ConnectionString", Variant(FConnectionString));
        Manager.AddDatabase(u"Shop", u"", etADO, settings);
        Manager.AddDataSet(u"Shop", u"Items", u"", false);
        Manager.GenerateDataSetCommands(u"Shop", u"Items", nullptr,
                                        TCVNGenerateOptions{true, true, true, false, true, true, true}, u"Items");
        Manager.UpdateDataSetCommand(u"Shop", u"Items", u"Select", u"", u"SELECT * FROM \"Items\" ORDER BY \"ID\"",
                                     false);
    }

    void TearDown() override
    {
        if (!FFolder.empty())
            cvntest::RunCommand("rm -rf '" + FFolder + "'");
    }

    void Exec(const std::string& ASQL)
    {
        TODBCConnection connection;
        connection.Open(FConnectionString);
        TODBCStatement statement(connection);
        statement.ExecuteDirect(UTF8ToString(ASQL));
    }

    // A schema with the row set "Items" loaded from the database.
    std::unique_ptr<TCVNSchema> Load()
    {
        auto schema = std::make_unique<TCVNSchema>(u"Shop");
        TCVNRowSet* items = schema->NewRowSet(u"Items");
        Manager.LoadRowSetColumns(u"Shop", *items, nullptr);
        Manager.LoadRowSet(u"Shop", *items, nullptr);
        return schema;
    }

    TSQLiteManager Manager;
    String FConnectionString;
    std::string FFolder;
};

// Column positions of the table.
enum { sID, sName, sPrice, sFlag, sDay, sStamp, sPhoto };

TEST_F(SQLiteSchemas, ASchemaTransactionGoesToTheDatabaseAndComesBack)
{
    std::unique_ptr<TCVNSchema> schema = Load();
    TCVNRowSet& items = *schema->GetRowSet(0);
    std::string columns;
    for (int i = 0; i < items.Columns().Count(); ++i) {
        const TCVNRowSetColumn& column = *items.Columns().GetColumn(i);
        columns += U8(column.Name()) + ":" + std::to_string(column.DataType()) + ":" + std::to_string(column.Length()) +
                   " ";
    }
    EXPECT_EQ(columns, "ID:3:-1 Name:1:20 Price:4:-1 Flag:2:-1 Day:5:-1 Stamp:7:-1 Photo:8:-1 ");
    EXPECT_EQ(U8(items.GetRows()),
              "{ \"Rows\": [{ \"CVNRowID\": 1, \"ID\": 1, \"Name\": \"One\", \"Price\": 1.5, \"Flag\": true, "
              "\"Day\": 1709164800000, \"Stamp\": 1709214330125 }, { \"CVNRowID\": 2, \"ID\": 2, \"Name\": \"Two\", "
              "\"Price\": null, \"Flag\": null, \"Day\": null, \"Stamp\": null }] }");
    // BLOBs come by their load URLs, on demand.
    TCVNRowSetRow& one = *items.GetRowByID(1);
    EXPECT_EQ(one.GetLoadParameters(sPhoto), u"?column=Photo&ID=1");
    EXPECT_FALSE(one.GetStreamLoaded(sPhoto));
    EXPECT_TRUE(items.GetRowByID(2)->GetNull(sPhoto));
    EXPECT_EQ(Bytes(*Load()->GetRowSet(0)->GetRowByID(1)->GetStream(sPhoto)), std::string("\x00\xFF\r\n", 4));

    schema->StartTransaction();
    std::unique_ptr<TCVNRowSetRow> row = items.CreateNewRow();
    row->SetValue(sID, TCVNValue(3));
    row->SetValue(sName, TCVNValue(u"Thr\u00E9e"));
    row->SetValue(sPrice, TCVNValue(0.25));
    row->SetValue(sFlag, TCVNValue(false));
    row->SetValue(sDay, TCVNValue(int64_t(1709251200000)));
    row->SetValue(sStamp, TCVNValue(int64_t(1709300000500)));
    row->GetStream(sPhoto)->WriteBuffer("\x1A\x00\x7F", 3);
    items.AddRow(*row);
    schema->StartTransaction();
    std::unique_ptr<TCVNRowSetRow> changed = items.CreateNewRow();
    changed->Assign(one, true);
    changed->SetValue(sName, TCVNValue(u"Uno"));
    changed->SetValue(sPrice, TCVNValue());
    items.UpdateRow(one, *changed);
    items.DeleteRow(*items.GetRowByID(2));
    schema->Commit();
    Manager.CommitSchemaTransaction(u"Shop", *schema);
    schema->Commit();

    std::unique_ptr<TCVNSchema> again = Load();
    TCVNRowSet& reloaded = *again->GetRowSet(0);
    EXPECT_EQ(U8(reloaded.GetRows()),
              "{ \"Rows\": [{ \"CVNRowID\": 1, \"ID\": 1, \"Name\": \"Uno\", \"Price\": null, \"Flag\": true, "
              "\"Day\": 1709164800000, \"Stamp\": 1709214330125 }, { \"CVNRowID\": 2, \"ID\": 3, \"Name\": "
              "\"Thr\xC3\xA9\x65\", \"Price\": 0.25, \"Flag\": false, \"Day\": 1709251200000, \"Stamp\": 1709300000500 "
              "}] }");
    // The update left the BLOB it never loaded alone; the new row's BLOB went in through its own command.
    EXPECT_EQ(Bytes(*reloaded.GetRowByID(1)->GetStream(sPhoto)), std::string("\x00\xFF\r\n", 4));
    EXPECT_EQ(Bytes(*reloaded.GetRowByID(2)->GetStream(sPhoto)), std::string("\x1A\x00\x7F", 3));

    // The same changes as a client transaction: the schema's request is what the databases resource commits, and
    // its answer goes back into the rows.
    again->StartTransaction();
    std::unique_ptr<TCVNRowSetRow> four = reloaded.CreateNewRow();
    four->SetValue(sID, TCVNValue(4));
    four->SetValue(sName, TCVNValue(u"Four"));
    reloaded.AddRow(*four);
    TCVNJSONReader request;
    request.Initialize(again->GetCommitTransaction());
    TCVNJSONWriter answer(dtfRaw, 3, true);
    Manager.CommitDatabaseTransaction(u"Shop", request, answer, nullptr);
    EXPECT_EQ(U8(answer.Output()), "{\"Rows\":[{\"RowSet\":1,\"CVNRowID\":3,\"Row\":{}}]}");
    again->UpdateTransactionRows(answer.Output());
    again->Commit();
    EXPECT_EQ(Load()->GetRowSet(0)->Count(), 3);

    // The Select's parameters come from the caller, as values; a row set is loaded from the dataset of its name.
    Manager.AddDataSet(u"Shop", u"ByName", u"", false);
    Manager.AddDataSetCommand(u"Shop", u"ByName", u"Select", u"",
                              u"SELECT \"ID\", \"Name\" FROM \"Items\" WHERE \"Name\" = :Name", false);
    TCVNRowSet* byName = again->NewRowSet(u"ByName");
    TCVNHTTPParameters parameters;
    parameters.SetEncodedText(u"Name=Four");
    Manager.LoadRowSetColumns(u"Shop", *byName, &parameters);
    Manager.LoadRowSet(u"Shop", *byName, &parameters);
    parameters.SetEncodedText(u"Name=" + EncodeURLComponent(u"x' OR '1'='1"));
    Manager.LoadRowSet(u"Shop", *byName, &parameters);
    EXPECT_EQ(U8(byName->GetRows()), "{ \"Rows\": [{ \"CVNRowID\": 1, \"ID\": 4, \"Name\": \"Four\" }] }");
    TCVNRowSet* missing = again->NewRowSet(u"Missing");
    EXPECT_EQ(ErrorOf([&] { Manager.LoadRowSetColumns(u"Shop", *missing, nullptr); }),
              "The dataset Missing does not exist");
}

TEST_F(SQLiteSchemas, AFailedOperationLeavesTheDatabaseAsItWas)
{
    std::unique_ptr<TCVNSchema> schema = Load();
    TCVNRowSet& items = *schema->GetRowSet(0);
    const std::string before = U8(items.GetRows());
    std::unique_ptr<TCVNRowSetRow> ghost = items.CreateNewRow();
    ghost->SetValue(sID, TCVNValue(99));
    items.AddRow(*ghost); // not in the database

    schema->StartTransaction();
    std::unique_ptr<TCVNRowSetRow> row = items.CreateNewRow();
    row->SetValue(sID, TCVNValue(5));
    items.AddRow(*row);
    items.DeleteRow(*items.GetRowByID(1));
    std::unique_ptr<TCVNRowSetRow> changed = items.CreateNewRow();
    changed->Assign(*items.GetRowByID(ghost->ID()), true);
    changed->SetValue(sName, TCVNValue(u"Ghost"));
    items.UpdateRow(*items.GetRowByID(ghost->ID()), *changed);
    const std::string error = ErrorOf([&] { Manager.CommitSchemaTransaction(u"Shop", *schema); });
    const std::string expected = "No rows affected by the Update command execution for the Items dataset:\r\n\r\n"
                                 "Row values:\r\n99\r\nGhost\r\nnull\r\nnull\r\nnull\r\nnull\r\n99";
    EXPECT_EQ(error.substr(0, expected.size()), expected);
    EXPECT_EQ(U8(Load()->GetRowSet(0)->GetRows()), before);

    // The schema's own transaction is still open: rolling it back restores the rows in memory too.
    schema->Rollback();
    EXPECT_EQ(items.Count(), 3);
    EXPECT_EQ(U8(items.GetRowByID(1)->GetName(sName)), "Name");
    EXPECT_EQ(U8(items.GetRowByID(1)->GetValue(sName).GetAsString()), "One");
}

} // namespace
