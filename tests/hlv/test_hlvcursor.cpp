// The navigator's repositioning and the cursor interface: index selection by name and by columns, column lists,
// filtered seeking, cursor columns and mapped lists, cursor rows with their stream and BLOB section, key values.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "hlv/common/hlvnavigate.h"
#include "hlv/sql/hlvcursor.h"
#include "tests/hlv/hlvstoragetest.h"
#include "tests/hlv/hlvtabletest.h"

namespace hlv {

using hlvtest::AddColumn;
using hlvtest::EngineErrorOf;

namespace {

// Rows 1..Count; CheckRange accepts the rows of Accepted.
class TArrayNavigator : public THLVNavigator {
public:
    int32_t Count = 0;
    int32_t Position = 0;
    std::set<int32_t> Accepted;
    int Clears = 0;
    bool ReenterFromCheckRange = false;

    int32_t GetRowCount() override { return Count; }
    void ClearPosition() override
    {
        Position = 0;
        ++Clears;
    }
    bool CheckRange(int32_t ARowNumber, int32_t /*ADirection*/, bool& AAtEnd) override
    {
        AAtEnd = false;
        if (ReenterFromCheckRange) {
            bool changes = false;
            ValidatePosition(1, changes); // returns at once
        }
        return Accepted.count(ARowNumber) > 0;
    }
    int32_t GetRowNumber() override { return Position; }
    int32_t Search(THLVValues&, int32_t, bool, bool&) override { return 1; }
    bool GotoNumber(int32_t ANewNumber, int32_t, bool&) override
    {
        Position = ANewNumber;
        return true;
    }
    void GotoSequenceNumber(int32_t, bool&) override {}
    bool Next(bool& /*AFoundChanges*/) override
    {
        if (Position >= Count) {
            FEOF = true;
            return false;
        }
        ++Position;
        FBOF = false;
        return true;
    }
    bool Prior(bool& /*AFoundChanges*/) override
    {
        if (Position <= 1) {
            FBOF = true;
            return false;
        }
        --Position;
        FEOF = false;
        return true;
    }
};

// A cursor over rows kept in memory as row-buffer images (bytes from 17 on), with BLOBs in a map.
class TMemoryCursor : public THLVCursor {
public:
    explicit TMemoryCursor(bool AReadOnly = false) : THLVCursor(u"Memory", HLV_CHARSET_UNICODE, AReadOnly, false) {}

    std::vector<TBytes> Rows;
    int32_t Position = -1;
    int32_t Active = -1;
    std::map<int32_t, TBytes> Blobs;

    int32_t GetActiveIndex() override { return Active; }
    void SetActiveIndex(int32_t AValue) override
    {
        THLVCursor::SetActiveIndex(AValue);
        Active = AValue;
    }
    bool CalcBoF() override { return Position <= 0; }
    bool CalcEoF() override { return Position < 0 || Position >= static_cast<int32_t>(Rows.size()) - 1; }
    int32_t GetRowNumber() override { return Position + 1; }
    int32_t GetRowCount() override { return static_cast<int32_t>(Rows.size()); }
    void StepNext() override
    {
        if (Position < static_cast<int32_t>(Rows.size()) - 1)
            ++Position;
    }
    void StepPrior() override
    {
        if (Position > 0)
            --Position;
    }
    void ReadCurrentRow(THLVCursorRow& ARow) override
    {
        THLVMemoryStream& buffer = ARow.BufferStream();
        std::memset(buffer.Memory(), 0, static_cast<size_t>(buffer.Size()));
        ARow.Values().Reset();
        ARow.SetNumber(0);
        if (Position < 0)
            return;
        const TBytes& image = Rows[static_cast<size_t>(Position)];
        std::memcpy(buffer.Memory() + 17, image.data(), image.size());
        ARow.SetNumber(Position + 1);
        ARow.SetUpdateCounter(3);
    }
    void GetCurrentRow(THLVCursorRow& ACurrentRow, bool /*ALockIt*/) override { ReadCurrentRow(ACurrentRow); }
    void LoadBlob(int32_t /*ARowVersion*/, int32_t ABlockNumber, bool /*ACompressed*/,
                  THLVMemoryStream& AStream) override
    {
        const TBytes& bytes = Blobs.at(ABlockNumber);
        AStream.SetSize(static_cast<int64_t>(bytes.size()));
        std::memcpy(AStream.Memory(), bytes.data(), bytes.size());
    }

    // Appends a row of the current column set.
    void AddRow(const std::function<void(THLVCursorRow&)>& AFill)
    {
        std::unique_ptr<THLVCursorRow> row = CreateRow(false);
        row->Initialize();
        AFill(*row);
        Rows.emplace_back(row->BufferStream().Memory() + 17,
                          row->BufferStream().Memory() + row->BufferStream().Size());
    }
};

// __RowID (hidden), A INTEGER, B VARCHAR(10), C INTEGER, D BLOB, and the indexes Words (text, B), ByB (B, ignoring
// case) and ByAC (unique, A and C).
void BuildCursor(TMemoryCursor& ACursor)
{
    THLVColumns& columns = ACursor.Columns();
    hlvtest::AddRowIDColumn(columns);
    AddColumn(columns, u"A", HLV_TYPE_INTEGER);
    AddColumn(columns, u"B", HLV_TYPE_CHAR, 10);
    AddColumn(columns, u"C", HLV_TYPE_INTEGER);
    AddColumn(columns, u"D", HLV_TYPE_BLOB);
    columns.BuildColumnLists();
    ACursor.MapDefaultTableColumns();
    const auto addIndex = [&](const String& AName, int32_t AType, std::initializer_list<int32_t> APositions) {
        auto* index = new THLVIndex();
        index->SetName(AName);
        index->SetIndexType(AType);
        ACursor.Indexes().Add(index);
        for (int32_t position : APositions) {
            auto* column = new THLVIndexColumn();
            index->IndexColumns().Add(column);
            column->SetSourceColumn(columns.GetColumn(position));
            if (AType == HLV_INDEX_PLAIN)
                column->SetCollation(column->Collation() | (1 << 20));
        }
    };
    addIndex(u"Words", HLV_INDEX_TEXT, {2});
    addIndex(u"ByB", HLV_INDEX_PLAIN, {2});
    addIndex(u"ByAC", HLV_INDEX_UNIQUE, {1, 3});
}

} // namespace

TEST(HLVNavigator, ValidatePosition)
{
    TArrayNavigator nav;
    bool changes = false;
    // No rows: no position, both flags.
    nav.ValidatePosition(1, changes);
    EXPECT_TRUE(nav.BoF() && nav.EoF());
    EXPECT_EQ(nav.Clears, 1);

    nav.Count = 5;
    nav.Accepted = {2, 3};
    // Forward from row 1 to the first accepted row; the flag of the start is kept.
    nav.Position = 1;
    nav.SetBoF(true);
    nav.SetEoF(false);
    nav.ValidatePosition(1, changes);
    EXPECT_EQ(nav.Position, 2);
    EXPECT_TRUE(nav.BoF());
    EXPECT_FALSE(nav.EoF());
    // Forward past the last accepted row turns backward and ends on it with EoF set.
    nav.Position = 4;
    nav.SetBoF(false);
    nav.SetEoF(false);
    nav.ValidatePosition(1, changes);
    EXPECT_EQ(nav.Position, 3);
    EXPECT_TRUE(nav.EoF());
    EXPECT_FALSE(nav.BoF());
    // Backward first from the last row.
    nav.Position = 5;
    nav.SetEoF(true);
    nav.ValidatePosition(2, changes);
    EXPECT_EQ(nav.Position, 3);
    EXPECT_TRUE(nav.EoF());
    // Nothing acceptable: cleared.
    nav.Accepted.clear();
    nav.Position = 2;
    nav.SetBoF(false);
    nav.SetEoF(false);
    nav.ValidatePosition(1, changes);
    EXPECT_EQ(nav.Position, 0);
    EXPECT_TRUE(nav.BoF() && nav.EoF());
    EXPECT_EQ(nav.Clears, 2);
    // Entered again from the range check: the inner call does nothing.
    nav.Accepted = {4};
    nav.ReenterFromCheckRange = true;
    nav.Position = 1;
    nav.SetBoF(true);
    nav.SetEoF(false);
    nav.ValidatePosition(1, changes);
    EXPECT_EQ(nav.Position, 4);
    EXPECT_EQ(nav.Clears, 2);
}

TEST(HLVCursor, IndexesAndColumnLists)
{
    TMemoryCursor cursor;
    BuildCursor(cursor);
    // The hidden row ID is not exposed.
    ASSERT_EQ(cursor.CursorColumns().Count(), 4);
    EXPECT_EQ(cursor.CursorColumns().GetCursorColumn(0)->GetName(), u"A");

    cursor.SetActiveIndexName(u"ByAC");
    EXPECT_EQ(cursor.ActiveIndex(), 2);
    EXPECT_EQ(cursor.BookmarkColumns().Count(), 2);
    EXPECT_TRUE(cursor.BookmarkRowID());
    EXPECT_EQ(cursor.BookmarkColumns().GetIndexColumn(1)->SourceColumn()->GetName(), u"C");
    // An empty name without a primary key selects the first plain index.
    cursor.SetActiveIndexName(u"");
    EXPECT_EQ(cursor.ActiveIndex(), 1);
    EXPECT_EQ(cursor.ActiveIndexName(), u"ByB");
    EXPECT_EQ(EngineErrorOf([&] { cursor.SetActiveIndexName(u"Nope"); }), "401 The index Nope does not exist");

    std::unique_ptr<THLVMappedCursorColumns> columns = cursor.GetColumnsForNames(u"A; B");
    ASSERT_EQ(columns->Count(), 2);
    EXPECT_EQ(columns->GetCursorColumn(1)->GetName(), u"B");
    EXPECT_EQ(EngineErrorOf([&] { cursor.GetColumnsForNames(u"A;Nope"); }), "401 The column Nope does not exist");
    EXPECT_EQ(cursor.GetColumnsForIndex(2)->Count(), 2);
    EXPECT_EQ(cursor.GetColumnsForIndex(7)->Count(), 0);

    // The text index is skipped although its column matches; the case flag must agree for text.
    std::unique_ptr<THLVMappedCursorColumns> b = cursor.GetColumnsForNames(u"B");
    EXPECT_EQ(cursor.GetIndexForColumns(*b, true)->GetName(), u"ByB");
    EXPECT_EQ(cursor.GetIndexForColumns(*b, false), nullptr);
    EXPECT_EQ(cursor.GetIndexForColumns(*cursor.GetColumnsForNames(u"A;C"), false)->GetName(), u"ByAC");
    THLVMappedCursorColumns none(&cursor);
    EXPECT_EQ(cursor.GetIndexForColumns(none, false)->GetName(), u"ByB");

    // A mapped list saved and loaded on the same cursor gives the same columns in the same order.
    THLVMemoryStream stream(HLV_CHARSET_UNICODE);
    std::unique_ptr<THLVMappedCursorColumns> mapped = cursor.GetColumnsForNames(u"C;A");
    mapped->Save(stream, false);
    stream.SetPosition(0);
    THLVMappedCursorColumns loaded(&cursor);
    loaded.Load(stream);
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded.GetCursorColumn(0), mapped->GetCursorColumn(0));
    EXPECT_EQ(loaded.GetCursorColumn(1), mapped->GetCursorColumn(1));
    THLVMemoryStream bad(HLV_CHARSET_UNICODE);
    bad.WriteInteger(1);
    bad.WriteInteger(9);
    bad.SetPosition(0);
    EXPECT_EQ(EngineErrorOf([&] { loaded.Load(bad); }),
              "1003 An error occurred in the cursor stream (Invalid column position 9)");
}

TEST(HLVCursor, CursorColumnsResolveByID)
{
    TMemoryCursor cursor;
    BuildCursor(cursor);
    auto* column = new THLVCursorColumn();
    column->SetSourceColumnID(4);
    cursor.CursorColumns().Add(column);
    THLVColumn* first = column->SourceColumn();
    EXPECT_EQ(first->GetName(), u"C");
    // Replacing the table column: the cached one stays until the dependencies are reset.
    THLVColumns& columns = cursor.Columns();
    columns.Extract(3);
    std::unique_ptr<THLVColumn> old(first);
    THLVColumn* replacement = AddColumn(columns, u"C2", HLV_TYPE_INTEGER);
    replacement->SetID(4);
    EXPECT_EQ(column->SourceColumn(), first);
    column->Reset();
    EXPECT_EQ(column->SourceColumn(), replacement);
    column->SetSourceColumnID(99);
    EXPECT_EQ(EngineErrorOf([&] { column->SourceColumn(); }), "401 The column 99 does not exist");
}

TEST(HLVCursor, FilteredSeekingAndRowMatches)
{
    TMemoryCursor cursor;
    BuildCursor(cursor);
    for (int32_t i = 1; i <= 5; ++i)
        cursor.AddRow([&](THLVCursorRow& ARow) {
            ARow.Values().Items(0)->SetAsInteger(i);
            ARow.Values().Items(1)->SetAsInteger(i * 10);
            ARow.Values().Items(2)->SetAsString(u"row" + IntegerToStr(i));
        });
    cursor.Position = 0;
    // Without a handler the row is accepted where it is.
    EXPECT_TRUE(cursor.SeekFilteredRow(1));
    EXPECT_EQ(cursor.RowNumber(), 1);
    std::unique_ptr<THLVCursorRow> filterRow = cursor.CreateRow(false);
    cursor.SetFilterRow(filterRow.get());
    cursor.SetOnFilterRow([&](bool& AAccept) { AAccept = filterRow->Values().Items(1)->AsInteger() % 20 == 0; });
    EXPECT_FALSE(cursor.SeekFilteredRow(1));
    EXPECT_EQ(cursor.RowNumber(), 2);
    EXPECT_TRUE(cursor.SeekFilteredRow(1));
    cursor.Position = 4;
    EXPECT_FALSE(cursor.SeekFilteredRow(2));
    EXPECT_EQ(cursor.RowNumber(), 4);
    // A step forward with no accepted row ahead ends at the end: turning back would answer the row it came from
    // again. A position the handler rejects gives way to the next accepted row, else to the one before.
    cursor.StepNext();
    cursor.SeekFilteredRow(1);
    EXPECT_EQ(cursor.RowNumber(), 5);
    EXPECT_TRUE(cursor.EoF());
    EXPECT_FALSE(cursor.SeekFilteredRow(0));
    EXPECT_EQ(cursor.RowNumber(), 4);
    cursor.Position = 2;
    EXPECT_FALSE(cursor.SeekFilteredRow(0));
    EXPECT_EQ(cursor.RowNumber(), 4);

    // The current row's values in some columns.
    cursor.UpdateBoFEoF();
    std::unique_ptr<THLVMappedCursorColumns> columns = cursor.GetColumnsForNames(u"B;A");
    THLVContainedCursorColumnValues values(columns.get());
    values.Items(0)->SetAsString(u"ROW4");
    values.Items(1)->SetAsInteger(40);
    EXPECT_FALSE(cursor.CurrentRowMatches(*columns, values, 0, false));
    values.Items(0)->SetAsString(u"row4");
    EXPECT_TRUE(cursor.CurrentRowMatches(*columns, values, 0, false));
    values.Items(0)->SetAsString(u"ro");
    EXPECT_FALSE(cursor.CurrentRowMatches(*columns, values, 0, false));
}

TEST(HLVCursor, RowStreamWithBlobSection)
{
    TMemoryCursor cursor;
    BuildCursor(cursor);
    std::unique_ptr<THLVCursorRow> row = cursor.CreateRow(true);
    row->Initialize();
    row->SetNumber(7);
    row->SetVersion(3);
    row->Values().Items(1)->SetAsInteger(11);
    THLVMemoryStream stream(HLV_CHARSET_UNICODE);
    // No BLOB value changed: the section holds N = 0 alone.
    row->Save(stream, true, true);
    const int64_t plain = 4 + 1 + 4 + 4 + 4 + (cursor.Columns().RowsetRowSize() - 17) + 5;
    EXPECT_EQ(stream.Size(), plain + 4);

    // A BLOB value that changed travels with its bytes; one of size 0 with its position and size only.
    row->Values().Items(4)->SetAsBytes({1, 2, 3});
    stream.SetSize(0);
    row->Save(stream, true, true);
    EXPECT_EQ(stream.Size(), plain + 4 + 4 + 4 + 3);
    stream.SetPosition(0);
    std::unique_ptr<THLVCursorRow> copy = cursor.CreateRow(true);
    copy->Load(stream, true, true);
    EXPECT_TRUE(copy->Compare(*row));
    EXPECT_EQ(copy->Number(), 7);
    EXPECT_EQ(copy->Values().Items(4)->AsBytes(), (TBytes{1, 2, 3}));
    EXPECT_TRUE(copy->Values().RowValue(4)->Modified());

    row->Values().RowValue(4)->BlobStream()->SetSize(0);
    stream.SetSize(0);
    row->Save(stream, true, true);
    stream.SetPosition(0);
    copy->Load(stream, true, true);
    EXPECT_EQ(copy->Values().Items(4)->AsBytes(), TBytes());
    EXPECT_TRUE(dynamic_cast<THLVStaticRowValue&>(*copy->Values().RowValue(4)).BlobStreamLoaded());

    // A section that names a column the row does not have, or more bytes than there are, is an error.
    THLVMemoryStream damaged(HLV_CHARSET_UNICODE);
    row->Save(damaged, false, false);
    damaged.WriteInteger(1);
    damaged.WriteInteger(2);
    damaged.WriteInteger(0);
    damaged.SetPosition(0);
    EXPECT_EQ(EngineErrorOf([&] { copy->Load(damaged, false, true); }),
              "1003 An error occurred in the cursor stream (Invalid BLOB column position 2)");
    damaged.SetPosition(damaged.Size() - 8);
    damaged.WriteInteger(4);
    damaged.WriteInteger(1000);
    damaged.SetPosition(0);
    EXPECT_EQ(EngineErrorOf([&] { copy->Load(damaged, false, true); }),
              "1003 An error occurred in the cursor stream (Invalid BLOB size 1000)");
}

TEST(HLVCursor, KeyValuesAndClonedRows)
{
    TMemoryCursor cursor;
    BuildCursor(cursor);
    cursor.AddRow([&](THLVCursorRow& ARow) {
        ARow.Values().Items(0)->SetAsInteger(9);
        ARow.Values().Items(1)->SetAsInteger(1);
        ARow.Values().Items(3)->SetAsInteger(2);
        ARow.Values().RowValue(4)->SetBlobBlockNumber(1);
        ARow.Values().Items(4)->SetNullFlag(false);
        ARow.Values().RowValue(4)->SetBlobSize(2);
    });
    cursor.Blobs[1] = {7, 8};
    cursor.Position = 0;
    std::unique_ptr<THLVCursorRow> row = cursor.CreateRow(false);
    cursor.GetCurrentRow(*row, false);
    // Under a unique index (type 3) the key values carry the row ID; a primary key (type 1) does not.
    cursor.SetActiveIndex(2);
    cursor.PopulateKey(*row, -1);
    ASSERT_EQ(row->KeyValues().Count(), 2);
    EXPECT_EQ(row->KeyValues().Items(1)->AsInteger(), 2);
    EXPECT_EQ(row->KeyValues().RowID(), 9);
    cursor.Indexes().GetIndex(2)->SetIndexType(HLV_INDEX_PRIMARY_KEY);
    EXPECT_EQ(row->KeyValues().RowID(), 0);
    cursor.PopulateKey(*row, 1);
    EXPECT_EQ(row->KeyValues().Count(), 1);
    THLVContainedCursorKeyValues search(&cursor);
    EXPECT_EQ(search.Count(), 2);

    // A clone is a new row: no number or counter, row ID 0, the BLOB contents loaded, every value modified.
    std::unique_ptr<THLVCursorRow> clone = cursor.CreateRow(false);
    cursor.CloneCurrentRow(*clone);
    EXPECT_EQ(clone->Number(), 0);
    EXPECT_EQ(clone->UpdateCounter(), 0);
    EXPECT_EQ(clone->Values().Items(0)->AsInteger(), 0);
    EXPECT_TRUE(clone->Values().RowValue(4)->Modified());
    EXPECT_EQ(clone->Values().Items(4)->AsBytes(), (TBytes{7, 8}));

    // Row locks are the cursor's own list.
    cursor.LockRow(*row, 0, 0);
    EXPECT_TRUE(cursor.RowLocked());
    cursor.UnlockAllRows();
    EXPECT_FALSE(cursor.RowLocked());
}

TEST(HLVCursor, Errors)
{
    TMemoryCursor readOnly(true);
    EXPECT_EQ(EngineErrorOf([&] { readOnly.CheckReadOnly(); }),
              "1000 An error occurred with the cursor Memory (An attempt was made to update a read-only cursor)");
    EXPECT_EQ(EngineErrorOf([&] { readOnly.RaiseFilterError(u"bad filter"); }),
              "1001 A filter error occurred (bad filter)");
    EXPECT_THROW(readOnly.First(), Exception);
}

} // namespace hlv
