// Index keys: random keys written into a page and compared in place order like their values (NULL first,
// descending columns with NULLs last, collations, partial lengths); the byte form of key values; key steps and the
// row-ID searches of both page layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "hlv/common/hlvstring_sql.h"
#include "hlv/storage/hlvindexkey.h"
#include "hlv/storage/hlvindexpage.h"
#include "tests/hlv/hlvstoragetest.h"
#include "tests/hlv/hlvtabletest.h"

namespace hlv {

using hlvtest::AddColumn;
using hlvtest::TTableEnvironment;
using hlvtest::TTempDir;

namespace {

// OracleCompare passes this same value to CompareTextLocale that the fixture sets as the collation
// of Txt. The two must stay equal, or the expected order no longer matches the index's order.
constexpr int32_t CaseInsensitiveEnglish = 0x0409 | (1 << 20);

// An index file as far as pages need one: its page size.
class TTestIndexFile : public THLVTableFileManager {
public:
    using THLVTableFileManager::THLVTableFileManager;
    String GetDefaultFileExtension() override { return u".HLVIdx"; }
    void CheckFileSize() override {}
    int32_t AvailableHeaderSize() override { return 8192; }
    String BufferName() override { return u"index page"; }
    // The tests build their THLVIndexPage objects directly on the file and an index, so no buffer
    // is needed here.
    std::unique_ptr<THLVTableFileBuffer> CreateBuffer() override { return nullptr; }
    int32_t GetMaxBufferCount() override { return 8; }
    int32_t GetMaxReadAheadBufferCount() override { return 8; }
    int32_t BufferSize() override { return Table()->IndexPageSize(); }
    bool VerifyBuffers(bool& AFoundErrors, bool /*ARepairErrors*/) override
    {
        AFoundErrors = false;
        return true;
    }
};

// A table with Num INTEGER, Txt VARCHAR(8) (case-insensitive English), Code SMALLINT and Tag CHAR(3), and its index
// over Num, Txt, Code DESC, Tag.
struct TIndexFixture {
    TIndexFixture() : Environment(Dir.Path())
    {
        Table.SetName(u"Keyed");
        Table.SetInternalName(u"Keyed");
        // The row ID column goes in first, which puts Num at position 1, Txt at 2, Code at 3 and
        // Tag at 4. The positions given to AddIndex rely on this order.
        hlvtest::AddRowIDColumn(Table.Columns());
        AddColumn(Table.Columns(), u"Num", HLV_TYPE_INTEGER);
        AddColumn(Table.Columns(), u"Txt", HLV_TYPE_CHAR, 8)->SetCollation(CaseInsensitiveEnglish);
        AddColumn(Table.Columns(), u"Code", HLV_TYPE_SMALLINT);
        AddColumn(Table.Columns(), u"Tag", HLV_TYPE_CHAR, 3, HLV_SUBTYPE_FIXED);
        Table.Validate();
        Manager = std::make_unique<THLVTableManager>(Environment.Database.get(), &Table);
        File = std::make_unique<TTestIndexFile>(Manager.get());
    }

    // Each pair in AColumns is a position in the table's column list and a descending flag. The
    // order of the pairs is the order of the key's values, so Items(0) of a key belongs to the
    // first pair, not to table column 0.
    THLVIndex* AddIndex(const String& AName, int32_t AType, std::initializer_list<std::pair<int32_t, bool>> AColumns)
    {
        auto* index = new THLVIndex();
        index->SetName(AName);
        index->SetIndexType(AType);
        Table.Indexes().Add(index);
        for (const auto& [position, descending] : AColumns) {
            auto* column = new THLVIndexColumn();
            index->IndexColumns().Add(column);
            column->SetSourceColumn(Table.Columns().GetColumn(position));
            column->SetDescending(descending);
        }
        return index;
    }

    // The declaration order matters: Environment is built from the path of Dir, and Manager and
    // File are made from the members above them. Destruction runs in reverse, so File goes before
    // Manager, and Manager before Table.
    TTempDir Dir;
    TTableEnvironment Environment;
    THLVBaseTable Table;
    std::unique_ptr<THLVTableManager> Manager;
    std::unique_ptr<TTestIndexFile> File;
};

// The value fields stay filled even when their NULL flag is set. Store and OracleCompare look at
// the flag first and ignore the value behind it.
struct TKeyRow {
    bool NumNull, TxtNull, CodeNull, TagNull;
    int32_t Num;
    String Txt;
    int16_t Code;
    String Tag;
};

int Sign(int32_t AValue) { return AValue < 0 ? -1 : AValue > 0 ? 1 : 0; }

// The order of two rows by the index's rules, computed from the rows themselves.
int OracleCompare(const TKeyRow& A, const TKeyRow& B, int32_t AColumns, int32_t APartialLength)
{
    // Called only when at least one side is NULL. Two NULLs are equal, and a single NULL sorts
    // before a value.
    const auto nulls = [](bool ANullA, bool ANullB) { return ANullA == ANullB ? 0 : ANullA ? -1 : 1; };
    for (int32_t c = 0; c < AColumns; ++c) {
        int result = 0;
        switch (c) {
        // The subtraction cannot overflow because the test draws Num from -3 to 3.
        case 0: result = A.NumNull || B.NumNull ? nulls(A.NumNull, B.NumNull) : Sign(A.Num - B.Num); break;
        case 1:
            // The partial length applies to text only when Txt is the last column compared. With
            // two columns and length 2, "abc" and "abz" count as equal; with four columns Txt is
            // not last and 0 is passed.
            result = A.TxtNull || B.TxtNull
                         ? nulls(A.TxtNull, B.TxtNull)
                         : Sign(CompareTextLocale(CaseInsensitiveEnglish, A.Txt, B.Txt, false,
                                                  c == AColumns - 1 ? APartialLength : 0));
            break;
        case 2: // descending, NULLs included
            // Negating the whole result turns the NULL rule round too. A NULL against 3 gives -1
            // and becomes 1, so the NULL comes last; 4 against 1 gives 1 and becomes -1, so the
            // larger code comes first.
            result = -(A.CodeNull || B.CodeNull ? nulls(A.CodeNull, B.CodeNull) : Sign(A.Code - B.Code));
            break;
        // Tag is compared without a locale, so "aaa" and "AAA" differ here while Txt treats such a
        // pair as equal.
        case 3: result = A.TagNull || B.TagNull ? nulls(A.TagNull, B.TagNull) : Sign(A.Tag.compare(B.Tag)); break;
        }
        if (result != 0)
            return result;
    }
    return 0;
}

// Taking the base type lets the same code fill a key inside a page and a contained key, so
// differences found later come from the key classes and not from the input.
void Store(THLVValues& AValues, const TKeyRow& ARow)
{
    if (ARow.NumNull)
        AValues.Items(0)->SetNull(true);
    else
        AValues.Items(0)->SetAsInteger(ARow.Num);
    if (ARow.TxtNull)
        AValues.Items(1)->SetNull(true);
    else
        AValues.Items(1)->SetAsString(ARow.Txt);
    if (ARow.CodeNull)
        AValues.Items(2)->SetNull(true);
    else
        AValues.Items(2)->SetAsSmallInt(ARow.Code);
    if (ARow.TagNull)
        AValues.Items(3)->SetNull(true);
    else
        AValues.Items(3)->SetAsString(ARow.Tag);
}

} // namespace

TEST(HLVIndexKey, KeysInAPageOrderLikeTheirValues)
{
    TIndexFixture fixture;
    THLVIndex* index = fixture.AddIndex(u"ByAll", HLV_INDEX_PLAIN, {{1, false}, {2, false}, {3, true}, {4, false}});
    // 5 + 19 + 3 + 7 bytes: flag byte and data of each column.
    EXPECT_EQ(index->IndexColumns().KeySize(), 34);
    THLVIndexPage page(fixture.File.get(), index);
    page.Initialize();
    EXPECT_EQ(page.TotalPageSize(), 11);
    // Two bytes more than the 34 bytes of the key values. The row entries are counted apart, 8
    // bytes each.
    EXPECT_EQ(page.KeyStreamSize(), 36);
    EXPECT_EQ(page.RowStreamSize(), 8);

    // The fixed seed gives the same rows on each run, so a mismatch can be reproduced.
    std::mt19937 random(20240611);
    const auto chance = [&](int APercent) { return static_cast<int>(random() % 100) < APercent; };
    const char16_t letters[] = u"aAbBcCzZ ";
    std::vector<TKeyRow> rows;
    for (int i = 0; i < 80; ++i) {
        // Braced initialisers are evaluated left to right, which keeps the order of the random
        // draws fixed. The narrow ranges, 7 values for Num and 5 for Code, make ties common, so
        // the later columns often have to decide.
        TKeyRow row{chance(15), chance(15), chance(15), chance(10), static_cast<int32_t>(random() % 7) - 3, u"",
                    static_cast<int16_t>(random() % 5), u""};
        // Between 0 and 6 characters, below the 8 of the column, so nothing is cut and the oracle
        // sees the stored text. Length 0 gives an empty text that is not NULL.
        for (uint32_t n = random() % 7; n > 0; --n)
            row.Txt += letters[random() % 8];
        // Exactly three characters fill CHAR(3), so padding plays no part in the comparison.
        for (int n = 0; n < 3; ++n)
            row.Tag += letters[random() % 6];
        rows.push_back(row);
    }
    const auto count = static_cast<int32_t>(rows.size());
    page.SetKeyCount(static_cast<uint16_t>(count));
    THLVIndexKey key(HLV_CHARSET_UNICODE, index);
    key.SetIndexPage(&page);
    for (int32_t i = 0; i < count; ++i) {
        key.MoveTo(i);
        // The keys get their row counts in this first pass. RecountRows follows, and only then
        // does the second pass write row IDs and numbers.
        key.SetRowCount(1);
        Store(key, rows[static_cast<size_t>(i)]);
    }
    page.RecountRows();
    for (int32_t i = 0; i < count; ++i) {
        key.MoveTo(i);
        key.SetRowID(1000 + i);
        key.SetNumber(i + 1);
    }
    // One row per key: 11 + 80 * 44 = 3531 bytes.
    EXPECT_EQ(page.TotalPageSize(), 11 + count * (36 + 8));

    std::vector<std::unique_ptr<THLVContainedIndexKeyValues>> values;
    for (const TKeyRow& row : rows) {
        values.push_back(std::make_unique<THLVContainedIndexKeyValues>(HLV_CHARSET_UNICODE, index));
        Store(*values.back(), row);
    }
    // Partial keys of two values (the text compared on its first 2 characters); Assign keeps the source's count.
    std::vector<std::unique_ptr<THLVIndexKeyValues>> prefixes;
    THLVContainedIndexKeyValues partial(HLV_CHARSET_UNICODE, index);
    partial.Assign(*values[0]);
    EXPECT_EQ(partial.Count(), 4);
    for (auto& full : values) {
        prefixes.push_back(std::make_unique<THLVIndexKeyValues>(HLV_CHARSET_UNICODE, index));
        prefixes.back()->Add(full->Items(0));
        prefixes.back()->Add(full->Items(1));
    }
    // The same object held four values before, so this also shows that Assign can lower the count.
    partial.Assign(*prefixes[0]);
    EXPECT_EQ(partial.Count(), 2);
    // A key is a cursor on its page, so comparing two entries of one page takes two of them.
    THLVIndexKey other(HLV_CHARSET_UNICODE, index);
    other.SetIndexPage(&page);
    int mismatches = 0;
    for (int32_t i = 0; i < count; ++i) {
        key.MoveTo(i);
        EXPECT_EQ(key.RowID(), 1000 + i);
        EXPECT_EQ(key.Number(), i + 1);
        // Each pair is tried in both orders and each row against itself, so antisymmetry and
        // equality are covered as well.
        for (int32_t j = 0; j < count; ++j) {
            other.MoveTo(j);
            const size_t a = static_cast<size_t>(i), b = static_cast<size_t>(j);
            const int expected = OracleCompare(rows[a], rows[b], 4, 0);
            // Three routes must agree with the oracle: page entry with page entry, page entry with
            // contained key, and contained key with contained key. Only signs are compared.
            if (Sign(key.Compare(other, 0, false)) != expected || Sign(key.Compare(*values[b], 0, false)) != expected ||
                Sign(values[a]->Compare(*values[b], 0, false)) != expected)
                ++mismatches;
            // The prefix holds Num and Txt only. Rows that agree on Num and the first two
            // characters of Txt must give 0, however Code and Tag differ.
            if (Sign(key.Compare(*prefixes[b], 2, false)) != OracleCompare(rows[a], rows[b], 2, 2))
                ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);

    // Sorting the entries by their in-place comparison gives the values' order.
    std::vector<int32_t> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    // Only the index list is sorted; the page keeps its order. The comparator moves both cursors
    // on each call and returns false for equal keys, as a strict weak ordering requires.
    std::stable_sort(order.begin(), order.end(), [&](int32_t A, int32_t B) {
        key.MoveTo(A);
        other.MoveTo(B);
        return key.Compare(other, 0, false) < 0;
    });
    for (size_t k = 1; k < order.size(); ++k)
        EXPECT_LE(OracleCompare(rows[static_cast<size_t>(order[k - 1])], rows[static_cast<size_t>(order[k])], 4, 0), 0);
    // NULL sorts first in an ascending column, last in a descending one.
    TKeyRow nullNum = rows[0], nullCode = rows[0];
    nullNum.NumNull = true;
    nullCode.CodeNull = true;
    // The first random row may itself have a NULL Num; then both sides are NULL and the result is
    // 0.
    EXPECT_EQ(OracleCompare(nullNum, rows[0], 4, 0), rows[0].NumNull ? 0 : -1);
    THLVContainedIndexKeyValues a(HLV_CHARSET_UNICODE, index), b(HLV_CHARSET_UNICODE, index);
    Store(a, nullCode);
    TKeyRow withCode = nullCode;
    // Clearing the flag makes sure that Code differs between a and b, even if the first row had a
    // NULL there.
    withCode.CodeNull = false;
    Store(b, withCode);
    EXPECT_EQ(a.Compare(b, 0, false), 1);
}

TEST(HLVIndexKey, ValueBytesInThePage)
{
    TIndexFixture fixture;
    // Long follows Tag and so takes position 5, which the index below uses.
    hlvtest::AddColumn(fixture.Table.Columns(), u"Long", HLV_TYPE_CHAR, 10);
    fixture.Table.Validate();
    THLVIndex* index = fixture.AddIndex(u"ByLong", HLV_INDEX_PLAIN, {{5, false}});
    THLVIndexPage page(fixture.File.get(), index);
    page.Initialize();
    page.SetKeyCount(1);
    THLVIndexKey key(HLV_CHARSET_UNICODE, index);
    key.SetIndexPage(&page);
    key.MoveTo(0);
    // A 15-character text in a 10-character column: 10 characters with the count 10.
    key.Items(0)->SetAsString(u"abcdefghijklmno");
    // Points at the first byte of the entry in the page's own memory, so later writes through the
    // key show up in bytes.
    uint8_t* bytes = page.BufferStream().Memory() + key.PageOffset();
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 10);
    EXPECT_EQ(key.Items(0)->AsString(), u"abcdefghij");
    EXPECT_EQ(key.Items(0)->Length(), 10);
    // The size covers the 2-byte count and 10 characters of 2 bytes, without the flag byte.
    EXPECT_EQ(key.Items(0)->Size(), 22);
    // NULL is the flag alone, whatever follows.
    key.Items(0)->SetNull(true);
    EXPECT_EQ(bytes[0], 0);
    // A nonzero count byte behind a cleared flag must not bring the value back.
    bytes[1] = 0x7F;
    EXPECT_TRUE(key.Items(0)->Null());
    EXPECT_TRUE(key.AllNull(1));
    // A contained key takes the same cut without an error.
    THLVContainedIndexKeyValues contained(HLV_CHARSET_UNICODE, index);
    contained.Items(0)->SetAsString(u"abcdefghijklmno");
    EXPECT_EQ(contained.Items(0)->AsString(), u"abcdefghij");
    // Text indexes hold one word: flag, Word count and TextWordLength characters.
    THLVIndex* text = fixture.AddIndex(u"Words", HLV_INDEX_TEXT, {{2, false}});
    // The key size is 63 although Txt holds only 8 characters: the word length counts here, not
    // the length of the source column.
    EXPECT_EQ(text->IndexColumns().KeySize(), 2 * 30 + 3);
    THLVIndexKey word(HLV_CHARSET_UNICODE, text);
    EXPECT_EQ(word.Count(), 1);
    EXPECT_EQ(word.Items(0)->DataType(), HLV_TYPE_CHAR);
}

TEST(HLVIndexKey, StepsAndRowSearches)
{
    TIndexFixture fixture;
    THLVIndex* plain = fixture.AddIndex(u"ByNum", HLV_INDEX_PLAIN, {{1, false}});
    THLVIndexPage page(fixture.File.get(), plain);
    page.Initialize();
    // Two keys: 10 with rows 5 and 9, 20 with row 3.
    page.SetKeyCount(2);
    THLVIndexKey key(HLV_CHARSET_UNICODE, plain);
    key.SetIndexPage(&page);
    key.MoveTo(0);
    key.Items(0)->SetAsInteger(10);
    key.SetRowCount(2);
    key.MoveTo(1);
    key.Items(0)->SetAsInteger(20);
    key.SetRowCount(1);
    page.RecountRows();
    // Listed in page order: 5 and 9 belong to key 10, 3 to key 20. Row IDs rise within a key, as
    // the searches below expect, but not across keys.
    const int32_t ids[] = {5, 9, 3};
    key.First();
    for (int32_t i = 0; i < 3; ++i) {
        key.SetRowID(ids[i]);
        key.SetNumber(100 + ids[i]);
        // The first step moves to the second row of key 10, the second crosses to key 20, and the
        // third finds no further entry and returns false.
        EXPECT_EQ(key.Next(), i < 2);
    }
    // Next on the last entry and Prior on the first stay where they are.
    EXPECT_EQ(key.KeyIndex(), 1);
    EXPECT_FALSE(key.Next());
    EXPECT_EQ(key.KeyIndex(), 1);
    key.First();
    EXPECT_FALSE(key.Prior());
    key.MoveTo(1);
    // Stepping back over a key boundary lands on the last row of the previous key, here row ID 9
    // at index 1.
    EXPECT_TRUE(key.Prior());
    EXPECT_EQ(key.KeyIndex(), 0);
    EXPECT_EQ(key.RowIndex(), 1);
    EXPECT_EQ(key.RowID(), 9);
    // Insertion points by row ID inside key 10.
    key.MoveTo(0);
    // 7 belongs between 5 and 9, so the cursor stops at index 1, on the larger ID, and the result
    // is 1.
    EXPECT_EQ(key.SearchRowForInsert(7), 1);
    EXPECT_EQ(key.RowIndex(), 1);
    // 12 is above both IDs. The cursor ends at index 2, one past the last row of the key, and the
    // result is -1.
    EXPECT_EQ(key.SearchRowForInsert(12), -1);
    EXPECT_EQ(key.RowIndex(), 2);
    EXPECT_EQ(key.SearchRow(9), 0);
    EXPECT_EQ(key.RowIndex(), 1);
    // The row numbers of a key into a bitmap.
    THLVSparseBitmap bitmap(true, false);
    bitmap.SetBitCount(1000);
    // The search left the cursor on the second row, so it has to return to the first for both
    // numbers to be set.
    key.FirstRow();
    key.SetNextBitmapValue(bitmap);
    EXPECT_TRUE(bitmap.BitSet(105) && bitmap.BitSet(109));
    // Numbers are 100 plus the row ID, so key 10 sets 105 and 109. A total of 2 shows that 103 of
    // key 20 was left out.
    EXPECT_EQ(bitmap.TotalBitsSet(), 2);
    EXPECT_EQ(key.RowIndex(), 1);

    // The primary-key layout: no row IDs, one entry per key.
    THLVIndex* primary = fixture.AddIndex(u"PK", HLV_INDEX_PRIMARY_KEY, {{1, false}});
    EXPECT_TRUE(primary->UniqueKeys());
    THLVIndexPage keys(fixture.File.get(), primary);
    keys.Initialize();
    keys.SetKeyCount(1);
    keys.RecountRows();
    THLVIndexKey unique(HLV_CHARSET_UNICODE, primary);
    unique.SetIndexPage(&keys);
    unique.MoveTo(0);
    unique.Items(0)->SetAsInteger(1);
    unique.SetNumber(44);
    unique.SetRowID(8);
    // The row ID written above is not kept in this layout and reads as 0, while the number is
    // stored.
    EXPECT_EQ(unique.RowID(), 0);
    EXPECT_EQ(unique.RowCount(), 1);
    EXPECT_EQ(unique.Number(), 44);
    // With no row ID to compare, the key's single entry counts as the match.
    EXPECT_EQ(unique.SearchRow(8), 0);
    EXPECT_EQ(unique.KeyIndex(), 0);
    // 11 bytes for the empty page, 5 for the flag and the INTEGER, and 4 for the row entry,
    // against 8 in the plain layout.
    EXPECT_EQ(keys.TotalPageSize(), 11 + 5 + 4);
}

} // namespace hlv
