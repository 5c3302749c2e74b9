// Row values over a row buffer: the layout, truncation, modified flags and lazily computed columns, BLOB values
// through their streams, the stream form, and the row-lock set.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "hlv/common/hlvstream.h"
#include "hlv/sql/hlvrow.h"
#include "tests/hlv/hlvstoragetest.h"
#include "tests/hlv/hlvtabletest.h"

namespace hlv {

using hlvtest::AddColumn;
using hlvtest::EngineErrorOf;
using hlvtest::TTestRowValues;

namespace {

// A row of __RowID, Name VARCHAR(5), Code VARBYTE(4), Flag CHAR(3), Amount DECIMAL(2), Double (computed from
// Amount), Notes BLOB, in a catalog of the given character set.
struct TRowFixture {
    explicit TRowFixture(int32_t ACharacterSet = HLV_CHARSET_UNICODE)
    {
        Columns.SetCatalogCharacterSet(ACharacterSet);
        hlvtest::AddRowIDColumn(Columns);
        AddColumn(Columns, u"Name", HLV_TYPE_CHAR, 5);
        AddColumn(Columns, u"Code", HLV_TYPE_BYTE, 4);
        AddColumn(Columns, u"Flag", HLV_TYPE_CHAR, 3, HLV_SUBTYPE_FIXED);
        THLVColumn* amount = AddColumn(Columns, u"Amount", HLV_TYPE_DECIMAL);
        amount->SetScale(2);
        THLVColumn* twice = AddColumn(Columns, u"Twice", HLV_TYPE_DECIMAL);
        twice->SetComputed(true);
        amount->GetReferencingColumns().Add(twice);
        AddColumn(Columns, u"Notes", HLV_TYPE_BLOB);
        Columns.BuildColumnLists();
        Buffer = std::make_unique<THLVMemoryStream>(ACharacterSet);
        Buffer->SetSize(Columns.RowsetRowSize());
        Values = std::make_unique<TTestRowValues>(ACharacterSet, &Columns, true);
        Values->SetBufferStream(Buffer.get());
        Values->Evaluate = [this](THLVValue& AValue) {
            THLVValue& amountValue = *Values->Items(4);
            if (amountValue.Null())
                AValue.SetNull(true);
            else
                AValue.SetAsCurrency(Currency(amountValue.AsCurrency().Scaled * 2));
        };
    }

    THLVValue& Value(int32_t AIndex) { return *Values->Items(AIndex); }
    uint8_t Byte(int32_t AOffset) { return Buffer->Memory()[AOffset]; }

    THLVColumns Columns;
    std::unique_ptr<THLVMemoryStream> Buffer;
    std::unique_ptr<TTestRowValues> Values;
};

} // namespace

TEST(HLVRow, LayoutOfAStoredRow)
{
    // __RowID (Integer), a VarChar(10) of an ANSI catalog, a computed Integer and a BLOB.
    THLVColumns columns;
    columns.SetCatalogCharacterSet(HLV_CHARSET_ANSI);
    hlvtest::AddRowIDColumn(columns);
    AddColumn(columns, u"Text", HLV_TYPE_CHAR, 10);
    AddColumn(columns, u"Computed", HLV_TYPE_INTEGER)->SetComputed(true);
    AddColumn(columns, u"Data", HLV_TYPE_BLOB);
    columns.BuildColumnLists();
    EXPECT_EQ(columns.GetColumn(0)->RowOffset(), 17);
    EXPECT_EQ(columns.GetColumn(1)->RowOffset(), 22);
    EXPECT_EQ(columns.GetColumn(2)->RowOffset(), 35);
    EXPECT_EQ(columns.GetColumn(3)->RowOffset(), 35);
    EXPECT_EQ(columns.RowsetRowSize(), 44);
    EXPECT_EQ(columns.GetBlobColumns().Count(), 1);
    EXPECT_EQ(columns.GetComputedColumns().Count(), 1);
}

TEST(HLVRow, ValuesLiveInTheBuffer)
{
    TRowFixture row;
    row.Value(0).SetAsInteger(7);
    row.Value(1).SetAsString(u"ab");
    row.Value(2).SetAsBytes({1, 2, 3});
    row.Value(3).SetAsString(u"x");
    row.Value(4).SetAsString(u"12.5");
    const int32_t id = row.Columns.GetColumn(0)->RowOffset();
    const int32_t name = row.Columns.GetColumn(1)->RowOffset();
    const int32_t code = row.Columns.GetColumn(2)->RowOffset();
    const int32_t flag = row.Columns.GetColumn(3)->RowOffset();
    // Not-null byte, then the data: the Integer, a counted text, counted bytes, a padded fixed text.
    EXPECT_EQ(row.Byte(id), 1);
    EXPECT_EQ(row.Byte(id + 1), 7);
    EXPECT_EQ(row.Byte(name), 1);
    EXPECT_EQ(row.Byte(name + 1), 2);
    EXPECT_EQ(row.Byte(name + 3), 'a');
    EXPECT_EQ(row.Byte(name + 5), 'b');
    EXPECT_EQ(row.Byte(code + 1), 3);
    EXPECT_EQ(row.Byte(code + 5), 3);
    EXPECT_EQ(row.Byte(flag + 3), ' ');
    EXPECT_EQ(row.Value(3).AsString(), u"x  ");
    EXPECT_EQ(row.Value(4).AsString(), u"12.5");
    // A computed column takes no room of its own: the BLOB column shares its offset.
    EXPECT_EQ(row.Columns.GetColumn(5)->RowOffset(), row.Columns.GetColumn(6)->RowOffset());
    row.Value(1).SetNull(true);
    EXPECT_EQ(row.Byte(name), 0);
    EXPECT_TRUE(row.Value(1).Null());
    EXPECT_FALSE(row.Value(0).Null());
}

TEST(HLVRow, TruncationOfTextAndBytes)
{
    TRowFixture row;
    row.Value(1).SetAsString(u"abc     ");
    EXPECT_EQ(row.Value(1).AsString(), u"abc  ");
    EXPECT_EQ(EngineErrorOf([&] { row.Value(1).SetAsString(u"abcdef"); }),
              "1011 An error occurred with the column Name (The value abcdef would result in truncation)");
    EXPECT_EQ(EngineErrorOf([&] { row.Value(2).SetAsBytes({1, 2, 3, 4, 5, 6}); }).substr(0, 41),
              "1011 An error occurred with the column Co");
    row.Values->SetRaiseTruncationErrors(false);
    row.Value(1).SetAsString(u"abcdef");
    EXPECT_EQ(row.Value(1).AsString(), u"abcde");
    row.Value(2).SetAsBytes({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(row.Value(2).AsBytes(), (TBytes{1, 2, 3, 4}));
    // A fixed-length text is cut or padded silently.
    row.Values->SetRaiseTruncationErrors(true);
    row.Value(3).SetAsString(u"wxyz");
    EXPECT_EQ(row.Value(3).AsString(), u"wxy");
}

TEST(HLVRow, ModifiedFlagsAndComputedColumns)
{
    TRowFixture row;
    EXPECT_FALSE(row.Values->Modified());
    row.Value(4).SetAsString(u"3");
    EXPECT_TRUE(row.Values->Modified());
    EXPECT_TRUE(row.Values->RowValue(4)->Modified());
    // Reading a computed column twice evaluates once.
    EXPECT_EQ(row.Value(5).AsString(), u"6");
    EXPECT_EQ(row.Value(5).AsString(), u"6");
    EXPECT_EQ(row.Values->Evaluations, 1);
    // A change of the column it reads makes the next read evaluate again.
    row.Value(4).SetAsString(u"5");
    EXPECT_EQ(row.Value(5).AsString(), u"10");
    EXPECT_EQ(row.Values->Evaluations, 2);
    // Reset forces an evaluation; assigning to a computed column changes nothing.
    row.Values->Reset();
    EXPECT_FALSE(row.Values->Modified());
    EXPECT_TRUE(row.Values->RowValue(4)->LastModified());
    THLVContainedValue other(HLV_CHARSET_UNICODE);
    other.SetDataType(HLV_TYPE_DECIMAL);
    other.SetAsInteger(99);
    row.Value(5).Assign(other);
    EXPECT_EQ(row.Value(5).AsString(), u"10");
    EXPECT_EQ(row.Values->Evaluations, 3);
    // The read-only check names the column.
    EXPECT_EQ(EngineErrorOf([&] { row.Values->RowValue(5)->CheckReadOnly(); }),
              "1011 An error occurred with the column Twice (The assignment target is read-only)");
}

TEST(HLVRow, ComputedColumnsWithoutEvaluationStayOutOfTheBuffer)
{
    TRowFixture row;
    TTestRowValues plain(HLV_CHARSET_UNICODE, &row.Columns, false);
    plain.SetBufferStream(row.Buffer.get());
    plain.Items(6)->SetAsString(u"00FF");
    // The plain value of a computed column reads as NULL and never writes over the next column's area.
    plain.Items(5)->SetAsInteger(12345);
    EXPECT_TRUE(plain.Items(5)->Null());
    EXPECT_EQ(plain.Items(6)->AsBytes(), (TBytes{0x00, 0xFF}));
}

TEST(HLVRow, BlobValuesThroughStreams)
{
    TRowFixture row;
    THLVRowValue& notes = *row.Values->RowValue(6);
    EXPECT_TRUE(notes.Null());
    // Writing into the BLOB stream marks the column modified and not NULL.
    const char text[] = "large object";
    notes.BlobStream()->Write(text, 12);
    EXPECT_FALSE(notes.Null());
    EXPECT_TRUE(notes.Modified());
    row.Values->SaveBlobStreams(42);
    EXPECT_EQ(row.Values->SavedVersion, 42);
    EXPECT_EQ(notes.BlobBlockNumber(), 1);
    EXPECT_EQ(notes.BlobSize(), 12);
    // Unloading an unchanged stream empties it; the next read loads it again through the hook.
    notes.UnloadBlobStream();
    EXPECT_TRUE(dynamic_cast<THLVStaticRowValue&>(notes).BlobStreamLoaded());
    row.Values->Reset();
    EXPECT_FALSE(dynamic_cast<THLVStaticRowValue&>(notes).BlobStreamLoaded());
    EXPECT_EQ(row.Values->BlobLoads, 0);
    EXPECT_EQ(notes.AsBytes(), TBytes(text, text + 12));
    EXPECT_EQ(row.Values->BlobLoads, 1);
    // A text or byte column offers its data as a stream too, and a write there goes back into the row.
    row.Value(1).SetAsString(u"abc");
    THLVMemoryStream* name = row.Values->RowValue(1)->BlobStream();
    EXPECT_EQ(name->Size(), 6);
    name->SetPosition(6);
    const char16_t more = u'd';
    name->Write(&more, 2);
    EXPECT_EQ(row.Value(1).AsString(), u"abcd");
    // Block numbers are taken over from other values and cleared.
    TRowFixture other;
    other.Values->RowValue(6)->SetBlobBlockNumber(9);
    row.Values->SetBlobBlockNumbers(*other.Values);
    EXPECT_EQ(notes.BlobBlockNumber(), 9);
    row.Values->ClearBlobBlockNumbers();
    EXPECT_EQ(notes.BlobBlockNumber(), 0);
}

// Rows that a scan binds to buffer after buffer skip resets that would change nothing: the flags, BLOB streams
// and bindings read as if every reset had run.
TEST(HLVRow, ResetsOfAnUnchangedRowKeepTheirMeaning)
{
    TRowFixture row;
    TTestRowValues plain(HLV_CHARSET_UNICODE, &row.Columns, false);
    plain.SetBufferStream(row.Buffer.get());
    THLVRowValue& name = *plain.RowValue(1);
    name.SetAsString(u"abc");
    // The modified flag becomes the last one at the first reset and is gone at the second.
    plain.Reset();
    EXPECT_FALSE(name.Modified());
    EXPECT_TRUE(name.LastModified());
    plain.Reset();
    EXPECT_FALSE(name.LastModified());
    plain.Reset();
    EXPECT_FALSE(name.LastModified());
    // A value changed after resets that did nothing is modified, and its row too; the next reset clears it.
    name.SetAsString(u"de");
    EXPECT_TRUE(name.Modified());
    EXPECT_TRUE(plain.Modified());
    plain.Reset();
    EXPECT_FALSE(name.Modified());
    EXPECT_FALSE(plain.Modified());
    EXPECT_TRUE(name.LastModified());
    plain.Reset();
    // A stream loaded from an unchanged row is unloaded by the next reset.
    EXPECT_EQ(name.BlobStream()->Size(), 4);
    EXPECT_TRUE(dynamic_cast<THLVStaticRowValue&>(name).BlobStreamLoaded());
    plain.Reset();
    EXPECT_FALSE(dynamic_cast<THLVStaticRowValue&>(name).BlobStreamLoaded());
    // Bound to another buffer, the values read that buffer, loaded streams included.
    THLVMemoryStream second(HLV_CHARSET_UNICODE);
    second.SetSize(row.Columns.RowsetRowSize());
    TTestRowValues writer(HLV_CHARSET_UNICODE, &row.Columns, false);
    writer.SetBufferStream(&second);
    writer.Items(1)->SetAsString(u"xyz1");
    plain.SetBufferStream(&second);
    EXPECT_EQ(name.AsString(), u"xyz1");
    EXPECT_EQ(name.BlobStream()->Size(), 8);
    EXPECT_FALSE(name.Modified());
    plain.SetBufferStream(row.Buffer.get());
    EXPECT_EQ(name.AsString(), u"de");
    EXPECT_EQ(name.BlobStream()->Size(), 4);
    // A row with computed values evaluates them again after every reset.
    row.Value(4).SetAsString(u"2");
    EXPECT_EQ(row.Value(5).AsString(), u"4");
    row.Values->Reset();
    row.Values->Reset();
    const int32_t evaluations = row.Values->Evaluations;
    EXPECT_EQ(row.Value(5).AsString(), u"4");
    EXPECT_EQ(row.Values->Evaluations, evaluations + 1);
    row.Values->Reset();
    EXPECT_EQ(row.Value(5).AsString(), u"4");
    EXPECT_EQ(row.Values->Evaluations, evaluations + 2);
}

TEST(HLVRow, StreamFormAndAssignment)
{
    TRowFixture row;
    row.Value(0).SetAsInteger(3);
    row.Value(1).SetAsString(u"name");
    row.Value(4).SetAsString(u"2");
    THLVMemoryStream stream(HLV_CHARSET_UNICODE);
    row.Values->Save(stream, true);
    EXPECT_EQ(stream.Size(), row.Columns.RowsetRowSize() - 17 + 7);

    TRowFixture copy;
    std::memset(copy.Buffer->Memory(), 0xAB, 17);
    stream.SetPosition(0);
    copy.Values->Load(stream, true);
    EXPECT_EQ(std::memcmp(copy.Buffer->Memory() + 17, row.Buffer->Memory() + 17,
                          static_cast<size_t>(row.Columns.RowsetRowSize() - 17)),
              0);
    EXPECT_EQ(copy.Buffer->Memory()[0], 0xAB); // the header bytes are the storage's
    EXPECT_TRUE(copy.Values->RowValue(1)->Modified());
    EXPECT_FALSE(copy.Values->RowValue(2)->Modified());
    // The computed column's own flag is dropped; it follows the column it reads.
    EXPECT_EQ(copy.Value(5).AsString(), u"4");

    // Assignment between row values copies the bytes from offset 17; comparison skips hidden columns.
    TRowFixture third;
    third.Value(0).SetAsInteger(99);
    third.Values->Assign(*row.Values);
    EXPECT_EQ(third.Value(1).AsString(), u"name");
    EXPECT_EQ(third.Values->Compare(*row.Values, 0, false), 0);
    third.Value(0).SetAsInteger(100);
    EXPECT_EQ(third.Values->Compare(*row.Values, 0, false), 0);
    third.Value(1).SetAsString(u"nama");
    EXPECT_EQ(third.Values->Compare(*row.Values, 0, false), -1);
    // Clearing zeroes the whole buffer.
    third.Values->Clear();
    EXPECT_TRUE(third.Value(0).Null());
    EXPECT_TRUE(third.Value(1).Null());
}

TEST(HLVRow, AnsiBuffer)
{
    TRowFixture row(HLV_CHARSET_ANSI);
    row.Value(1).SetAsString(u"h\u00e9llo");
    EXPECT_EQ(row.Value(1).AsString(), u"h\u00e9llo");
    EXPECT_EQ(row.Byte(row.Columns.GetColumn(1)->RowOffset() + 1), 5);
    row.Value(6).SetAsString(u"0102");
    EXPECT_EQ(row.Value(6).Size(), 2);
}

TEST(HLVRow, RowLocks)
{
    THLVRowLocks locks;
    THLVRowLocks other;
    THLVBaseObject first, second;
    locks.Add(&first, 5, false);
    locks.Add(&second, 5, true);
    locks.Add(&second, 9, true);
    EXPECT_EQ(locks.Count(), 2);
    THLVRowLock* lock = nullptr;
    ASSERT_TRUE(locks.Find(5, lock));
    EXPECT_EQ(lock->Owner(), &first);
    EXPECT_FALSE(lock->KeepTransaction());
    int32_t row = 5;
    ASSERT_TRUE(locks.FindNext(row, lock));
    EXPECT_EQ(row, 9);
    EXPECT_FALSE(locks.FindNext(row));
    // Moving a lock to another set: Delete keeps the object alive.
    ASSERT_TRUE(locks.Find(9, lock));
    locks.Delete(9);
    other.AddRowLock(9, lock);
    EXPECT_FALSE(locks.Find(9));
    EXPECT_TRUE(other.Find(9));
    locks.Remove(5);
    EXPECT_EQ(locks.Count(), 0);
    other.RemoveAll();
    EXPECT_EQ(other.Count(), 0);
}

// A set holds a few locks in a small array and more in a bitmap, moving between them as it grows and empties: the
// answers stay those of an ordered map through any mix of changes (and no lock object leaks or is freed twice).
TEST(HLVRow, RowLocksAnswerAlikeAtAnySize)
{
    THLVRowLocks locks;
    std::map<int32_t, THLVBaseObject*> model;
    std::vector<std::unique_ptr<THLVBaseObject>> owners;
    for (int i = 0; i < 4; ++i)
        owners.push_back(std::make_unique<THLVBaseObject>());
    std::mt19937 random(11);
    const auto check = [&] {
        ASSERT_EQ(locks.Count(), static_cast<int32_t>(model.size()));
        int32_t row = 0;
        THLVRowLock* lock = nullptr;
        for (const auto& [number, owner] : model) {
            ASSERT_TRUE(locks.FindNext(row, lock));
            ASSERT_EQ(row, number);
            ASSERT_EQ(lock->Owner(), owner);
        }
        EXPECT_FALSE(locks.FindNext(row));
    };
    for (int step = 0; step < 3000; ++step) {
        // Mostly a handful of rows, now and then many: the set crosses its array's size both ways.
        const int32_t span = step % 500 < 250 ? 6 : 40;
        const auto row = static_cast<int32_t>(random() % span) + 1;
        THLVBaseObject* owner = owners[random() % owners.size()].get();
        switch (random() % 5) {
        case 0:
        case 1:
            locks.Add(owner, row, false);
            model.emplace(row, owner);
            break;
        case 2:
            locks.Remove(row);
            model.erase(row);
            break;
        case 3: {
            // Delete leaves the object to the caller, who stores it again.
            THLVRowLock* lock = nullptr;
            if (locks.Find(row, lock)) {
                locks.Delete(row);
                EXPECT_FALSE(locks.Find(row));
                locks.AddRowLock(row, lock);
            }
            break;
        }
        default:
            if (step % 97 == 0) {
                locks.RemoveAll();
                model.clear();
            }
        }
        check();
    }
}

} // namespace hlv
