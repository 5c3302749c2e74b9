// Full-text index: word splitting under the default and given character sets, the parameters stored in a chain of
// index pages (two pages, cut words, defaults without a chain, a broken chain), the entries kept with appends,
// changes and deletes of string and memo fields, and TEXTSEARCH/TEXTOCCURS against a Python word split.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "osprax/lib/ospraxlb_errors.h"
#include "tests/cvntestutil.h"
#include "tests/osprax/ospraxpeoplefixture.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

using TBytes = std::vector<uint8_t>;

// Flattens a word list into (word, number) pairs so that one comparison checks texts, numbers and
// order together. The pairs keep the order of the list, which is sorted: "b a B" is expected as a,
// then b.
std::vector<std::pair<std::string, int32_t>> Words(const TOSPRAXLocaleStringList& AList)
{
    std::vector<std::pair<std::string, int32_t>> words;
    for (int i = 0; i < AList.Count(); ++i)
        words.emplace_back(AList.Strings(i), AList.Objects(i));
    return words;
}

// Runs raw texts through BuildWordList and checks the words with their numbers, then repeats it
// with the token hook and calls TextIndexFilter with the text hook. The number beside a word is
// its zero-based offset in the text, or its count when Occurrences is true.
TEST(OSPRAXTextWords, SplitsUnderTheDefaultSets)
{
    TOSPRAXEngineManager manager;
    TOSPRAXLocaleStringList stop;
    TOSPRAXCharSet space;
    TOSPRAXCharSet include;
    TOSPRAXEngineManager::GetDefaultTextIndexParams(stop, space, include);
    EXPECT_EQ(stop.Count(), 22);
    // Character 0 is neither a separator nor, as the "a\0b" case shows, part of a word, so it
    // vanishes and the letters around it join into "ab".
    EXPECT_TRUE(space.Contains(' ') && space.Contains('`') && space.Contains(1) && !space.Contains(0));
    EXPECT_TRUE(include.Contains('_') && include.Contains(254) && !include.Contains(255) && !include.Contains('\''));
    using TWords = std::vector<std::pair<std::string, int32_t>>;
    struct TCase {
        std::string Text;
        bool Occurrences;
        bool Partial;
        TWords Expected;
    };
    const std::string seventy(70, 'x');
    // Offsets count characters of the raw text, dropped ones included: in "don't stop" the
    // apostrophe goes but still takes position 3, so "stop" starts at 6. The star separates words
    // unless Partial is set: "wor*x" gives "wor" at 0 and "x" at 4, while with Partial "wor*"
    // stays whole. The 70-character word is cut to 60.
    const std::vector<TCase> cases = {
        {"Hello, world", false, false, {{"Hello", 0}, {"world", 7}}},
        {"don't stop", false, false, {{"dont", 0}, {"stop", 6}}},
        {"a b a x a", true, false, {{"a", 3}, {"b", 1}, {"x", 1}}},
        {"b a B", false, false, {{"a", 2}, {"b", 0}}}, // a repeat keeps the first position (case-insensitive)
        {seventy, false, false, {{std::string(60, 'x'), 0}}},
        {"wor* x", false, true, {{"wor*", 0}, {"x", 5}}},
        {"wor*x", false, false, {{"wor", 0}, {"x", 4}}},
        {"", false, false, {}},
        {" ,.;-- ", false, false, {}},
        {std::string("a\0b", 3), false, false, {{"ab", 0}}},
    };
    for (const TCase& item : cases) {
        TOSPRAXLocaleStringList list;
        // The explicit length lets the text with the embedded zero byte through whole. The stop
        // list is not an argument here, which is why "a" appears among the expected words although
        // it is a default stop word.
        manager.BuildWordList("t", "f", item.Text.data(), int32_t(item.Text.size()), list, space, include,
                              item.Occurrences, item.Partial);
        EXPECT_EQ(Words(list), item.Expected) << item.Text;
    }
    // The token hook: a raising hook lets the word in; a refusing one keeps it out.
    manager.SetOnTextIndexTokenFilter([](const std::string&, const std::string&, const std::string& AToken,
                                         bool& AInclude) {
        // The throw comes before AInclude is assigned, so "boom" can only get in through the value
        // the engine itself uses after a failure.
        if (AToken == "boom")
            throw std::runtime_error("hook failed");
        AInclude = AToken != "skip";
    });
    TOSPRAXLocaleStringList list;
    const std::string text = "boom skip keep";
    manager.BuildWordList("t", "f", text.data(), int32_t(text.size()), list, space, include, false, false);
    // A refused word does not shift the others: "skip" takes offsets 5 to 8, and "keep" is still
    // reported at 10.
    EXPECT_EQ(Words(list), (TWords{{"boom", 0}, {"keep", 10}}));
    // The text hook: its text replaces the input; a raising hook leaves the input.
    manager.SetOnTextIndexFilter([](const std::string&, const std::string& AField, std::string& AText) {
        if (AField == "bad")
            throw std::runtime_error("hook failed");
        AText = "<" + AText + ">";
    });
    EXPECT_EQ(manager.TextIndexFilter("t", "f", "ab", 2), "<ab>");
    EXPECT_EQ(manager.TextIndexFilter("t", "bad", "ab", 2), "ab");
}

// Packs the text index parameters into a string and unpacks them into other objects, once without
// a stop word list and once with two words. Both character sets must come back bit for bit.
TEST(OSPRAXTextWords, WireFormCarriesAnAbsentListAsEmpty)
{
    TOSPRAXCharSet space;
    space.Include(' ');
    TOSPRAXCharSet include;
    include.Include('a');
    include.Include(200);
    TOSPRAXLocaleStringList stop;
    TOSPRAXCharSet space2;
    TOSPRAXCharSet include2;
    // The target list starts with a word in it, so the count of 0 below proves that unpacking
    // replaces the list instead of adding to it.
    stop.Add("old");
    TOSPRAXCursor::UnpackTextIndexParams(TOSPRAXCursor::PackTextIndexParams(nullptr, space, include), stop, space2,
                                         include2);
    EXPECT_EQ(stop.Count(), 0);
    // A set holds one bit for each of 256 characters, hence 32 bytes.
    EXPECT_EQ(std::memcmp(space.Bits, space2.Bits, 32), 0);
    EXPECT_EQ(std::memcmp(include.Bits, include2.Bits, 32), 0);
    const std::vector<std::string> words = {"THE", "zed"};
    TOSPRAXCursor::UnpackTextIndexParams(TOSPRAXCursor::PackTextIndexParams(&words, space, include), stop, space2,
                                         include2);
    EXPECT_EQ(stop.Count(), 2);
    // A packed string of a single byte must raise the index-corrupt error rather than give partly
    // filled parameters.
    EXPECT_EQ(EngineErrorCode([&] { TOSPRAXCursor::UnpackTextIndexParams("\x02", stop, space2, include2); }),
              OSPRAX_INDEXCORRUPT);
}

// Base of the full-text tests. CreateNotes builds the table and closes it, and OpenNotes hands out
// a cursor that the test deletes itself. The other helpers write rows with their memo text and
// look into the text index directly, by counting its entries or checking one row's words.
class OSPRAXFullTextTest : public OSPRAXCursorTest {
protected:
    // notes: ID Integer (primary key), Title String 40, Body memo, Tag String 10 (not full-text indexed); the
    // full-text index covers Title and Body.
    void CreateNotes(const TOSPRAXNewTableSettings& ASettings = {}, const std::string& AName = "notes")
    {
        TOSPRAXCursor* cursor = NewCursor(AName);
        cursor->SetExclusive(true);
        TOSPRAXFieldDefinitions fields = {MakeField("ID", fdtInteger), MakeField("Title", fdtString, 40),
                                          MakeField("Body", fdtBlob), MakeField("Tag", fdtString, 10)};
        fields[2].SubType = fstMemo;
        // Field numbers start at 1, and the key fields of the indexes below refer to these
        // numbers, not to positions in the vector.
        for (size_t i = 0; i < fields.size(); ++i)
            fields[i].FieldNum = static_cast<uint16_t>(i + 1);
        TOSPRAXIndexDefinitions indexes{};
        indexes[0].KeyFields[0] = 1;
        // The slot TextIndexPos describes the full-text index. Its key fields are the fields whose
        // words are indexed, each on its own, so a word of Title is not found under Body.
        indexes[TextIndexPos].KeyFields[0] = 2;
        indexes[TextIndexPos].KeyFields[1] = 3;
        TOSPRAXNewTableSettings settings = ASettings;
        // The small page size overrides whatever the caller passed. It keeps the parameter chain
        // test cheap, since about 1440 bytes of stop words already need a second page.
        settings.IndexPageSize = 1024;
        cursor->CreateTable(settings, false, fields, 0, indexes, false);
        delete cursor;
    }

    TOSPRAXCursor* OpenNotes(const std::string& AName = "notes")
    {
        TOSPRAXCursor* cursor = NewCursor(AName);
        cursor->OpenCursor();
        return cursor;
    }

    // Replaces the memo text of the record buffer. Truncating to 0 before writing keeps the tail
    // of a longer old text from surviving behind a shorter new one. The blob stays open
    // afterwards: the caller first writes the record with AppendRecord or ModifyRecord, then calls
    // FreeBody.
    static void PutBody(TOSPRAXCursor* ACursor, TBytes& ARecord, const std::string& AText)
    {
        const uint16_t field = PhysicalField(ACursor, "Body").FieldNum;
        int32_t size = 0;
        ACursor->OpenBlob(field, ARecord.data(), TOSPRAXBlobBuffer::omReadWrite, false, false, size);
        ACursor->TruncateBlob(field, ARecord.data(), 0, false);
        ACursor->PutBlob(field, ARecord.data(), 0, reinterpret_cast<const uint8_t*>(AText.data()),
                         int32_t(AText.size()), false);
    }

    static void FreeBody(TOSPRAXCursor* ACursor, TBytes& ARecord)
    {
        ACursor->FreeBlob(PhysicalField(ACursor, "Body").FieldNum, ARecord.data(), false, false);
    }

    static TBytes AppendNote(TOSPRAXCursor* ACursor, int32_t AID, const std::string& ATitle, const std::string& ABody)
    {
        TBytes record = NewRecord(ACursor);
        SetInteger(ACursor, record, "ID", AID);
        SetString(ACursor, record, "Title", ATitle);
        // Tag gets words although no text index covers it, so the entry counts in the tests would
        // come out too high if it were indexed by mistake.
        SetString(ACursor, record, "Tag", "tag words");
        PutBody(ACursor, record, ABody);
        ACursor->AppendRecord(record.data());
        FreeBody(ACursor, record);
        return record;
    }

    // The stored record with that ID.
    static TBytes FindNote(TOSPRAXCursor* ACursor, int32_t AID)
    {
        // Scans from the first record and leaves the cursor on the row it found. The callers rely
        // on that position for the GetCurrentRecord, ModifyRecord or DeleteRecord that follows.
        // When no row matches, the test is marked as failed but goes on, with a buffer that is not
        // the wanted row.
        TBytes record = NewRecord(ACursor);
        ACursor->SetToBegin();
        while (ACursor->GetNextRecord(record.data()) == 0)
            if (GetInteger(ACursor, record, "ID") == AID)
                return record;
        ADD_FAILURE() << "no note " << AID;
        return record;
    }

    // Number of keys in the text index, taken from its space statistics; the page counts and sizes
    // are ignored. A word counts once for each row and field it occurs in.
    static int32_t EntryCount(TOSPRAXCursor* ACursor)
    {
        int32_t internalCount = 0, internalSpace = 0, externalCount = 0, externalSpace = 0, keys = 0;
        ACursor->GetIndexSpaceStats(TextIndexPos, internalCount, internalSpace, externalCount, externalSpace, keys);
        return keys;
    }

    // Whether the row's entry for the word in the field exists.
    static bool HasEntry(TOSPRAXCursor* ACursor, const TBytes& ARecord, const std::string& AField,
                         const std::string& AWord)
    {
        const TOSPRAXFieldDefinition& field = PhysicalField(ACursor, AField);
        // The text index is made the active one only for the check. Putting the previous one back
        // keeps later scans of the test in the order they had before.
        const uint8_t previous = ACursor->IndexPos();
        ACursor->SelectIndexPos(TextIndexPos);
        const bool found = ACursor->CheckWords(field.FieldNum, field.FieldName, TOSPRAXCursor::GetRecordNo(ARecord.data()),
                                               TOSPRAXCursor::GetRecordID(ARecord.data()), int32_t(AWord.size()),
                                               AWord.data());
        ACursor->SelectIndexPos(previous);
        return found;
    }
};

TEST_F(OSPRAXFullTextTest, ParametersDefaultWithoutAChain)
{
    CreateNotes();
    TOSPRAXCursor* cursor = OpenNotes();
    TOSPRAXPage* page = nullptr;
    // A table created without text parameters stores no chain of pages, so the cursor must fall
    // back to the engine defaults, compared below.
    EXPECT_FALSE(cursor->GetFirstTextParamsPage(page));
    EXPECT_EQ(cursor->TextStopWords().Count(), 22);
    const TOSPRAXCharSet space = cursor->TextSpaceChars();
    EXPECT_EQ(std::memcmp(space.Bits, TOSPRAXEngineManager::GetDefaultTextIndexSpaceChars().Bits, 32), 0);
    delete cursor;

    // A given empty list clears the default words; empty sets keep the defaults.
    TOSPRAXNewTableSettings settings;
    // emplace without arguments makes the optional hold an empty list, which differs from leaving
    // it unset: the unset list above gave 22 words, this one gives 0.
    settings.TextStopWords.emplace();
    CreateNotes(settings, "bare");
    cursor = OpenNotes("bare");
    EXPECT_TRUE(cursor->GetFirstTextParamsPage(page));
    // A page obtained from GetFirstTextParamsPage is handed back with PutPage; after the call that
    // answered False there was none to return.
    cursor->PutPage(page);
    EXPECT_EQ(cursor->TextStopWords().Count(), 0);
    const TOSPRAXCharSet include = cursor->TextIncludeChars();
    EXPECT_EQ(std::memcmp(include.Bits, TOSPRAXEngineManager::GetDefaultTextIndexIncludeChars().Bits, 32), 0);
    delete cursor;
}

TEST_F(OSPRAXFullTextTest, ParametersSpanPagesAndCutLongWords)
{
    CreateNotes();
    TOSPRAXCursor* cursor = OpenNotes();
    const int32_t area = cursor->IndexPageBufferSize();
    std::vector<std::string> words;
    // 120 words of 12 characters make 1440 bytes, more than a 1024-byte index page, so the list
    // must run on into a second page.
    for (int i = 0; i < 120; ++i)
        words.push_back("stopword" + std::to_string(1000 + i));
    // This word alone is 50 characters longer than the data area of a page. It must be stored cut
    // to the area's length, which the search for exactly that many q's checks after reopening.
    words.push_back(std::string(size_t(area) + 50, 'q'));
    TOSPRAXCharSet space;
    space.Include(' ');
    space.Include('|');
    TOSPRAXCharSet include;
    for (int c = 'a'; c <= 'z'; ++c)
        include.Include(uint8_t(c));
    for (int c = '0'; c <= '9'; ++c)
        include.Include(uint8_t(c));
    cursor->SetTextIndexParams(&words, space, include);
    delete cursor; // the close writes them

    cursor = OpenNotes();
    TOSPRAXPage* page = nullptr;
    ASSERT_TRUE(cursor->GetFirstTextParamsPage(page));
    // The right neighbour number links a parameter page to the next one; a value above 0 shows
    // that the chain really has a second page.
    const int32_t second = page->GetRightNumber();
    cursor->PutPage(page);
    EXPECT_GT(second, 0);
    const TOSPRAXLocaleStringList& stop = cursor->TextStopWords();
    ASSERT_EQ(stop.Count(), 121);
    int index = 0;
    // Found in upper case although stored in lower case, so the stop list ignores case. It is also
    // the last of the 120 numbered words, so the list was read to its end.
    EXPECT_TRUE(stop.Find("STOPWORD1119", index));
    EXPECT_TRUE(stop.Find(std::string(size_t(area), 'q'), index));
    const TOSPRAXCharSet readSpace = cursor->TextSpaceChars();
    EXPECT_EQ(std::memcmp(readSpace.Bits, space.Bits, 32), 0);
    // The given sets rule the split: "|" separates, upper-case letters are dropped.
    TOSPRAXLocaleStringList list;
    const std::string text = "abc|dXef stopword1000";
    cursor->BuildWordList("Title", false, false, list, int32_t(text.size()), text.data());
    // The dropped "X" still takes up offset 5, so "stopword1000" starts at 9. It is a stop word of
    // this table and yet is listed: BuildWordList only splits, and does not remove stop words.
    EXPECT_EQ(Words(list), (std::vector<std::pair<std::string, int32_t>>{{"abc", 0}, {"def", 4}, {"stopword1000", 9}}));
    delete cursor;

    // A chain whose first page is not a parameter page is corrupt.
    cursor = OpenNotes();
    AppendNote(cursor, 1, "one", "row");
    cursor->WriteLockTable();
    // The root of the primary index stands in for a page of the wrong kind. The row appended
    // before gives that index a key to hold.
    cursor->SetTextParamsRootPageNumber(cursor->TableManager()->GetRootPageNumber(PrimaryIndexPos));
    cursor->WriteUnlockTable();
    EXPECT_EQ(EngineErrorCode([&] { cursor->ReadTextIndexParams(); }), OSPRAX_INDEXCORRUPT);
    // Takes the false root away again before the cursor closes, so that the table does not keep
    // pointing at a page of the primary index.
    cursor->SetTextParamsRootPageNumber(0);
    delete cursor;
}

TEST_F(OSPRAXFullTextTest, EntriesFollowAppendsChangesAndDeletes)
{
    CreateNotes();
    TOSPRAXCursor* cursor = OpenNotes();
    // One entry per distinct word and field; stop words and the unindexed Tag add none.
    TBytes first = AppendNote(cursor, 1, "Gamma gamma the", "alpha beta");
    // gamma, alpha and beta: the second "gamma" repeats the first within the same field, and "the"
    // is a default stop word.
    EXPECT_EQ(EntryCount(cursor), 3);
    first = FindNote(cursor, 1);
    EXPECT_TRUE(HasEntry(cursor, first, "Title", "gamma"));
    EXPECT_FALSE(HasEntry(cursor, first, "Title", "delta"));
    EXPECT_TRUE(HasEntry(cursor, first, "Body", "ALPHA"));
    EXPECT_FALSE(HasEntry(cursor, first, "Body", "gamma"));
    EXPECT_TRUE(cursor->VerifyRecordWords(first.data(), TOSPRAXCursor::GetRecordNo(first.data())));

    // Body "alpha beta" -> "beta delta": alpha goes, beta stays, delta comes; the title is unchanged.
    TBytes record = FindNote(cursor, 1);
    ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), 0);
    PutBody(cursor, record, "beta delta");
    // The new memo text must be in the buffer before ModifyRecord and freed only after it, because
    // the engine compares old and new words while it writes the record.
    cursor->ModifyRecord(record.data(), true);
    FreeBody(cursor, record);
    record = FindNote(cursor, 1);
    // Still three, now gamma, beta and delta. The count alone would not show the change, so the
    // words are checked one by one as well.
    EXPECT_EQ(EntryCount(cursor), 3);
    EXPECT_FALSE(HasEntry(cursor, record, "Body", "alpha"));
    EXPECT_TRUE(HasEntry(cursor, record, "Body", "beta delta"));
    // A change of the title alone leaves the memo's entries.
    ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), 0);
    SetString(cursor, record, "Title", "omega");
    cursor->ModifyRecord(record.data(), true);
    record = FindNote(cursor, 1);
    EXPECT_TRUE(HasEntry(cursor, record, "Title", "omega"));
    EXPECT_FALSE(HasEntry(cursor, record, "Title", "gamma"));
    EXPECT_TRUE(HasEntry(cursor, record, "Body", "beta delta"));
    EXPECT_EQ(EntryCount(cursor), 3);

    TBytes second = AppendNote(cursor, 2, "omega", "beta");
    // Three entries of row 1 plus omega and beta of row 2. Both words are also in row 1, but
    // entries belong to a row and are not shared.
    EXPECT_EQ(EntryCount(cursor), 5);
    // Deleting a row removes all its entries, those of its memo too.
    record = FindNote(cursor, 1);
    cursor->DeleteRecord(record.data());
    // Only omega and beta of row 2 remain, so deleting row 1 did not touch the same words of the
    // other row.
    EXPECT_EQ(EntryCount(cursor), 2);
    second = FindNote(cursor, 2);
    EXPECT_TRUE(cursor->VerifyRecordWords(second.data(), TOSPRAXCursor::GetRecordNo(second.data())));
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
    cursor->DeleteRecord(record.data());
    EXPECT_EQ(EntryCount(cursor), 0);
    // A row whose entries are gone fails the verification; a rebuild puts them back.
    EXPECT_FALSE(cursor->VerifyRecordWords(second.data(), TOSPRAXCursor::GetRecordNo(second.data())));
    delete cursor;
}

// Checks TextSearch and TextOccurs on values passed in directly; the table has no rows and only
// supplies the field and the text parameters.
TEST_F(OSPRAXFullTextTest, SearchAndOccurrencesOfOneValue)
{
    CreateNotes();
    TOSPRAXCursor* cursor = OpenNotes();
    struct TCase {
        std::string Value;
        std::string Search;
        bool Found;
        int32_t Count;
    };
    // A search needs all its words, while the count adds up the hits of each: "banana cherry" is
    // not found but counts 1 for banana. "app*" counts apple twice and applet once, giving 3. Stop
    // words are left out of the search, so "the of" demands nothing, like the empty search, and is
    // found with a count of 0.
    const std::vector<TCase> cases = {
        {"apple applet apple banana", "app*", true, 3},
        {"apple banana", "banana apple", true, 2},
        {"apple banana", "banana cherry", false, 1},
        {"apple banana", "the of", true, 0},
        {"apple banana", "", true, 0},
        {"apple banana", "ch*", false, 0},
        {"Apple", "APPLE", true, 1},
    };
    for (const TCase& item : cases) {
        EXPECT_EQ(cursor->TextSearch(2, "Title", int32_t(item.Value.size()), item.Value.data(),
                                     int32_t(item.Search.size()), item.Search.data()),
                  item.Found)
            << item.Value << " / " << item.Search;
        EXPECT_EQ(cursor->TextOccurs(2, "Title", int32_t(item.Value.size()), item.Value.data(),
                                     int32_t(item.Search.size()), item.Search.data()),
                  item.Count)
            << item.Value << " / " << item.Search;
    }
    delete cursor;
}

// TEXTSEARCH filters over generated rows equal a word split done by Python on the same rows.
TEST_F(OSPRAXFullTextTest, TextSearchFiltersMatchAPythonWordSplit)
{
    CreateNotes();
    TOSPRAXCursor* cursor = OpenNotes();
    // Some entries split or change on purpose: "it's" becomes its, "x-ray" gives x and ray, "a.b"
    // gives a and b, and "Dogma" tests case. "the" and "and" are stop words.
    const std::vector<std::string> vocabulary = {"red", "green", "blue", "bluish", "the", "and", "cat", "catalog",
                                                 "dog", "Dogma", "it's", "x-ray", "a.b", "zeta"};
    // The fixed seed, and the modulo instead of a library distribution, give the same rows on
    // every run and platform.
    std::mt19937 random(7);
    std::ostringstream rows;
    for (int id = 1; id <= 60; ++id) {
        std::string title;
        std::string body;
        for (int w = 0; w < 4; ++w)
            title += vocabulary[random() % vocabulary.size()] + (w % 2 ? ", " : " ");
        for (int w = 0; w < 6; ++w)
            body += vocabulary[random() % vocabulary.size()] + "\n";
        AppendNote(cursor, id, title, body);
        rows << id << "\t" << title << "\t";
        // Each row must stay on one line of the file for Python, so the line breaks of the memo
        // become spaces. Both characters separate words, so the split is unaffected.
        for (const char c : body)
            rows << (c == '\n' ? ' ' : c);
        rows << "\n";
    }
    const std::vector<std::string> searches = {"blue",     "blu*",       "cat dog", "cat*",   "the",
                                               "dogma",    "its",        "x ray",   "zeta*",  "green red",
                                               "nothing*", "RED and b*", "a b",     "catalog"};
    std::ofstream(Dir.File("rows.tsv")) << rows.str();
    std::ofstream script(Dir.File("split.py"));
    // The script is an independent model of the engine's rules: split at the separators, drop
    // other characters, ignore case, cut at 60. A search word ending in a star matches by prefix,
    // stop words are skipped and the rest must all occur. It prints one line of matching IDs per
    // search and field, Title before Body.
    script << R"PY(
import re, sys
STOP = {"A","AN","AND","BE","FOR","HOW","IN","IS","IT","OF","ON","OR","THAT","THE","THIS","TO","WAS","WHAT",
        "WHEN","WHICH","WHY","WILL"}
def words(text, partial):
    out = set()
    for part in re.split(r"[\x01-\x20*+,\-./:;<=>\\`]" if not partial else r"[\x01-\x20+,\-./:;<=>\\`]", text):
        w = "".join(c for c in part if c.isalnum() or c == "_" or (partial and c == "*"))
        if w:
            out.add(w.upper()[:60])
    return out
def matches(search, value):
    vals = words(value, False)
    for s in words(search, True):
        if s.endswith("*"):
            if not any(v.startswith(s[:-1]) for v in vals):
                return False
        elif s not in STOP and s not in vals:
            return False
    return True
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1]) if line.strip()]
for search in sys.argv[2:]:
    for field in (1, 2):
        ids = [r[0] for r in rows if matches(search, r[field])]
        print(",".join(ids))
)PY";
    // Closing writes out the buffered script before Python is started on it.
    script.close();
    std::string command = "/usr/bin/python3 " + Dir.File("split.py") + " " + Dir.File("rows.tsv");
    // The quotes keep the shell from expanding the stars and from splitting searches of several
    // words. They work because no search contains a quote itself.
    for (const std::string& search : searches)
        command += " '" + search + "'";
    int code = 0;
    std::istringstream expected(cvntest::RunCommand(command, &code));
    ASSERT_EQ(code, 0);
    // These loops must run in the order of the script's output, since each pass takes the next
    // line. An empty line is a valid answer and means that no row matches.
    for (const std::string& search : searches)
        for (const std::string field : {"Title", "Body"}) {
            std::string line;
            std::getline(expected, line);
            const int32_t handle = cursor->AddFilter("TEXTSEARCH('" + search + "' IN " + field + ")", nullptr, false,
                                                     nullptr, false, false, false, false);
            cursor->ActivateFilter(handle);
            std::string got;
            TBytes record = NewRecord(cursor);
            cursor->SetToBegin();
            while (cursor->GetNextRecord(record.data()) == 0)
                got += (got.empty() ? "" : ",") + std::to_string(GetInteger(cursor, record, "ID"));
            // The lists are compared as text, so the order counts too. Rows were appended with
            // rising IDs, the order in which Python lists them.
            EXPECT_EQ(got, line) << search << " in " << field;
            // Without dropping it, the filter would still narrow the rows of the next search.
            cursor->DropFilter(handle);
        }
    delete cursor;
}

// Repair, a forced index rebuild and emptying keep the table's own parameters and the words of every row; a
// verification finds a row whose words are missing, and the repair puts them back.
TEST_F(OSPRAXFullTextTest, RepairRebuildAndEmptyKeepWordsAndParameters)
{
    TOSPRAXNewTableSettings settings;
    // A list of its own replaces the default words, so the checks below can tell kept parameters
    // (1 word) from a fall back to the defaults (22).
    settings.TextStopWords = std::vector<std::string>{"beta"};
    CreateNotes(settings);
    TOSPRAXCursor* cursor = OpenNotes();
    AppendNote(cursor, 1, "gamma beta", "alpha delta");
    AppendNote(cursor, 2, "omega", "epsilon");
    const int32_t entries = EntryCount(cursor); // gamma, alpha, delta, omega, epsilon
    EXPECT_EQ(entries, 5);
    delete cursor;
    // Row 2 loses its title's entry behind the engine's back.
    cursor = NewCursor("notes");
    cursor->SetExclusive(true);
    cursor->OpenCursor();
    TBytes second = FindNote(cursor, 2);
    const TOSPRAXFieldDefinition& title = PhysicalField(cursor, "Title");
    LockedChange(cursor, [&] {
        cursor->SelectIndexPos(TextIndexPos);
        // Only the index entry goes; the row keeps its title. The 5 is the length of "omega". The
        // text index has to be selected first, as in HasEntry.
        cursor->DeleteWords(title.FieldNum, title.FieldName, TOSPRAXCursor::GetRecordID(second.data()), 5, "omega");
    });
    cursor->TableManager()->FlushBuffers(true, true, true, true, false);
    delete cursor;
    cursor = OpenNotes();
    second = FindNote(cursor, 2);
    EXPECT_FALSE(cursor->VerifyRecordWords(second.data(), TOSPRAXCursor::GetRecordNo(second.data())));
    delete cursor;

    // Each call uses a fresh exclusive cursor, so every other cursor on the table must be deleted
    // before it. The answer tells whether the table was found sound, not whether the repair
    // succeeded.
    const auto repair = [&](bool AVerifyOnly, bool AForce) {
        TOSPRAXCursor* table = NewCursor("notes");
        table->SetExclusive(true);
        const bool answer = table->RepairTable(AVerifyOnly, false, false, false, AForce, false);
        delete table;
        return answer;
    };
    EXPECT_FALSE(repair(true, false));
    EXPECT_TRUE(repair(false, false) == false); // the missing words are reported and rebuilt
    // A second verification is what proves that the repair before it put the words back.
    EXPECT_TRUE(repair(true, false));
    EXPECT_TRUE(repair(false, true)); // a forced rebuild of a sound table

    cursor = OpenNotes();
    EXPECT_EQ(EntryCount(cursor), entries);
    int index = 0;
    EXPECT_EQ(cursor->TextStopWords().Count(), 1);
    EXPECT_TRUE(cursor->TextStopWords().Find("BETA", index));
    second = FindNote(cursor, 2);
    EXPECT_TRUE(HasEntry(cursor, second, "Title", "omega"));
    delete cursor;

    cursor = NewCursor("notes");
    cursor->SetExclusive(true);
    cursor->OpenCursor();
    cursor->EmptyTable();
    EXPECT_EQ(EntryCount(cursor), 0);
    delete cursor;
    cursor = OpenNotes();
    EXPECT_EQ(cursor->TextStopWords().Count(), 1);
    AppendNote(cursor, 3, "beta zeta", "");
    // Only zeta is indexed: beta is still a stop word after emptying, and the empty memo adds
    // nothing. Under the default words the count would be 2.
    EXPECT_EQ(EntryCount(cursor), 1);
    delete cursor;
}

} // namespace
