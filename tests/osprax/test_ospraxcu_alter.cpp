// Table alteration: the three kinds of work (rows copied, indexes rebuilt, definitions only), the data-lost events
// with their causes and answers, a stopped alteration leaving the table as it was, and failures injected at each
// step of the swap leaving a readable table.
#include <gtest/gtest.h>

#include <filesystem>

#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "tests/osprax/ospraxpeoplefixture.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// The defaulted equality compares RecordID along with the three fields, so a rows comparison also
// proves that an alteration kept each row's record ID, even after a row before it was dropped.
struct TPerson {
    int32_t ID;
    std::string Name;
    int32_t Age;
    int32_t RecordID;
    bool operator==(const TPerson&) const = default;
};

// Lets a failed comparison of rows print readable values instead of raw bytes.
std::ostream& operator<<(std::ostream& AStream, const TPerson& APerson)
{
    return AStream << "{" << APerson.ID << "," << APerson.Name << "," << APerson.Age << "," << APerson.RecordID
                   << "}";
}

struct TLoss {
    // The tests expect 1 for a row that breaks a unique index, 3 for a dropped field and 4 for a
    // value that does not fit its new definition. Context then names the index or the field.
    uint8_t Cause;
    std::string Context;
    bool operator==(const TLoss&) const = default;
};

std::ostream& operator<<(std::ostream& AStream, const TLoss& ALoss)
{
    // Without the cast a uint8_t would be written as a character, not as a number.
    return AStream << "{" << int(ALoss.Cause) << "," << ALoss.Context << "}";
}

// The table's definition as an alteration takes it.
struct TAlteration {
    TOSPRAXNewTableSettings Settings;
    TOSPRAXFieldDefinitions Fields;
    // Slots 0 to IndexCount are filled, and the one at TextIndexPos. IndexCount leaves slot 0 out,
    // so a table with ByName alone has a count of 1 and ByName in slot 1.
    TOSPRAXIndexDefinitions Indexes{};
    uint8_t IndexCount = 0;
};

class OSPRAXAlterTest : public OSPRAXCursorTest {
protected:
    TTempDir Private;

    void SetUp() override { Engine->Session->SetPrivateDirectory(Private.Path()); }
    // The hook is static and would outlive the test. Clearing it here covers a test that ends
    // early with its hook still set.
    void TearDown() override { TOSPRAXCursor::SetSwapStepHook(nullptr); }

    // Five people: names ann, bob, carla, ann, dominic (ages 21..25).
    void FillPeople()
    {
        CreatePeople();
        TOSPRAXCursor* cursor = OpenPeople();
        const char* names[] = {"ann", "bob", "carla", "ann", "dominic"};
        // Age is 20 + id, so the order by age equals the order by ID. "ann" comes twice, as IDs 1
        // and 4, which the unique index tests rely on.
        for (int32_t id = 1; id <= 5; ++id)
            AppendPerson(cursor, id, names[id - 1], 20 + id);
        delete cursor;
    }

    // Reads the definition back from the table, so a test changes just the detail it is about.
    // Calling it again after an alteration shows what the table really holds.
    TAlteration Current()
    {
        TOSPRAXCursor* cursor = OpenPeople();
        TAlteration alteration;
        TOSPRAXDataHeader header;
        std::string password;
        cursor->GetDataHeader(header, password);
        alteration.Settings.LocaleID = header.LocaleID;
        alteration.Settings.Description = header.Description;
        alteration.Settings.IndexPageSize = header.IndexPageSize;
        alteration.Settings.BlobBlockSize = header.BlobBlockSize;
        alteration.Settings.LastAutoIncID = -1;
        // Field positions start at 1 but the vector at 0: Name is position 2 and Fields[1], Age is
        // position 3 and Fields[2].
        for (uint16_t position = 1; position <= cursor->PhysicalFieldCount(); ++position)
            alteration.Fields.push_back(*cursor->GetPhysicalFieldDefinitionByPos(position));
        alteration.IndexCount = cursor->IndexCount();
        // The bound is inclusive because IndexCount does not count position 0. With a count of 1,
        // positions 0 and 1 are copied.
        for (uint8_t position = 0; position <= alteration.IndexCount; ++position)
            alteration.Indexes[position] = cursor->GetIndexDefinition(position);
        // The loop does not reach this position unless the count does, so it is copied by itself.
        alteration.Indexes[TextIndexPos] = cursor->GetIndexDefinition(TextIndexPos);
        delete cursor;
        return alteration;
    }

    // Runs the alteration; the losses reported. AAnswer answers each loss (Continue, StopAsking).
    std::vector<TLoss> Alter(TAlteration& AAlteration, bool ASuppressBackups = false,
                             std::function<void(bool&, bool&)> AAnswer = {})
    {
        TOSPRAXCursor* cursor = NewCursor();
        cursor->SetExclusive(true);
        std::vector<TLoss> losses;
        cursor->SetOnDataLost([&](uint8_t ACause, const std::string& AContext, bool& AContinue, bool& AStopAsking) {
            // The loss is noted before it is answered, so a loss that stops the alteration is in
            // the list too.
            losses.push_back({ACause, AContext});
            // Calling an empty std::function would throw. Without an answer both flags stay as the
            // cursor passed them in, and the tests then expect the alteration to go on.
            if (AAnswer)
                AAnswer(AContinue, AStopAsking);
        });
        try {
            cursor->AlterTable(AAlteration.Settings, ASuppressBackups, false, true, AAlteration.Fields,
                               AAlteration.IndexCount, AAlteration.Indexes);
        } catch (...) {
            // A failed alteration must leave the cursor closed as well. The exception is passed on
            // after the cursor is deleted, so that the tests can check it.
            EXPECT_FALSE(cursor->IsOpen());
            delete cursor;
            throw;
        }
        EXPECT_FALSE(cursor->IsOpen());
        delete cursor;
        return losses;
    }

    // Reads the rows in the order of the given index. Going through an index also tests it: an
    // entry missing from it shows up as a missing row.
    std::vector<TPerson> Rows(const std::string& AIndex = "")
    {
        TOSPRAXCursor* cursor = OpenPeople();
        cursor->SetIndexName(AIndex);
        std::vector<TPerson> rows;
        std::vector<uint8_t> record = NewRecord(cursor);
        cursor->SetToBegin();
        // After the test that drops Age the field can't be read, so 0 stands in for it.
        const bool hasAge = cursor->FieldExists("Age");
        while (cursor->GetNextRecord(record.data()) == 0)
            rows.push_back({GetInteger(cursor, record, "ID"), GetString(cursor, record, "Name"),
                            hasAge ? GetInteger(cursor, record, "Age") : 0, TOSPRAXCursor::GetRecordID(record.data())});
        // Compares the table's own record count with the rows actually walked, for whichever index
        // was used.
        EXPECT_EQ(cursor->TotalRecordCount(), int32_t(rows.size()));
        delete cursor;
        return rows;
    }

    // The log lines are collected to be printed if the check fails. The result is returned too, so
    // that the caller's own expectation points at the failing test.
    bool VerifiesClean()
    {
        TOSPRAXCursor* cursor = NewCursor();
        cursor->SetExclusive(true);
        std::vector<std::string> lines;
        cursor->SetOnLog([&](const std::string& ALine) { lines.push_back(ALine); });
        const bool sound = cursor->RepairTable(true, false, false, true, false, false);
        delete cursor;
        EXPECT_TRUE(sound) << ::testing::PrintToString(lines);
        return sound;
    }

    bool Exists(const std::string& AExtension) const
    {
        return std::filesystem::exists(Dir.File("people" + AExtension));
    }
    std::string DataBytes() const { return ReadFileBytes(Dir.File("people.dat")); }
    // Goes through Database, so it follows a test that swaps that pointer.
    TOSPRAXEngineManager* Manager() const { return Database->EngineManager(); }
};

std::vector<TPerson> Original()
{
    return {{1, "ann", 21, 1}, {2, "bob", 22, 2}, {3, "carla", 23, 3}, {4, "ann", 24, 4}, {5, "dominic", 25, 5}};
}

TEST_F(OSPRAXAlterTest, DescriptionOnlyRewritesDefinitionsAndHeader)
{
    FillPeople();
    TAlteration alteration = Current();
    alteration.Fields[1].Description = "The name";
    alteration.Settings.Description = "People we know";
    alteration.Settings.UserMajorVersion = 7;
    // Backups are not suppressed here, otherwise their absence below would prove nothing.
    EXPECT_EQ(Alter(alteration), std::vector<TLoss>{});
    // Neither rows copied nor indexes rebuilt: no backup was made.
    EXPECT_FALSE(Exists(Manager()->DataBackupExtension()));
    EXPECT_FALSE(Exists(Manager()->IndexBackupExtension()));
    TOSPRAXCursor* cursor = OpenPeople();
    EXPECT_EQ(cursor->GetPhysicalFieldDefinitionByPos(2)->Description, "The name");
    EXPECT_EQ(cursor->GetDescription(), "People we know");
    EXPECT_EQ(cursor->UserMajorVersion(), 7);
    delete cursor;
    EXPECT_EQ(Rows(), Original());
}

TEST_F(OSPRAXAlterTest, AddedIndexIsBuiltInPlaceAndTheDataFileIsUntouched)
{
    FillPeople();
    const std::string data = DataBytes();
    TAlteration alteration = Current();
    // The count has to grow with the new slot: position 2 becomes the last index.
    alteration.IndexCount = 2;
    alteration.Indexes[2] = TOSPRAXIndexDefinition{};
    alteration.Indexes[2].IndexName = "ByAge";
    // Key fields are given by position from 1, so 3 is Age. Descending, ages run from 25 to 21,
    // which is the original order reversed.
    alteration.Indexes[2].KeyFields[0] = 3;
    alteration.Indexes[2].KeyDescendingFields[0] = true;
    EXPECT_EQ(Alter(alteration), std::vector<TLoss>{});
    // Only the bytes from offset 512 on are compared; the test says nothing about those before.
    EXPECT_EQ(DataBytes().substr(512), data.substr(512));
    EXPECT_TRUE(Exists(Manager()->IndexBackupExtension()));
    EXPECT_FALSE(Exists(Manager()->DataBackupExtension()));
    std::vector<TPerson> expected = Original();
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(Rows("ByAge"), expected);
    EXPECT_TRUE(VerifiesClean());
}

TEST_F(OSPRAXAlterTest, UniqueIndexOverDuplicatesReportsAndDropsTheRowsOrStops)
{
    FillPeople();
    TAlteration alteration = Current();
    // "ann" occurs twice, so making ByName unique must cost one row and give one report.
    alteration.Indexes[1].KeyUnique = true;
    // Stop: the table stays as it was, with its old index.
    EXPECT_EQ(Alter(alteration, true, [](bool& AContinue, bool&) { AContinue = false; }),
              (std::vector<TLoss>{{1, "ByName"}}));
    EXPECT_EQ(Rows(), Original());
    EXPECT_FALSE(Current().Indexes[1].KeyUnique);
    EXPECT_TRUE(VerifiesClean());
    // Go on: the second "ann" disappears from the table and from every index.
    alteration = Current();
    alteration.Indexes[1].KeyUnique = true;
    EXPECT_EQ(Alter(alteration, true), (std::vector<TLoss>{{1, "ByName"}}));
    std::vector<TPerson> expected = Original();
    // Index 3 is the row with ID 4, the second "ann". Dominic after it must still have record ID
    // 5.
    expected.erase(expected.begin() + 3);
    EXPECT_EQ(Rows(), expected);
    EXPECT_EQ(Rows("ByName").size(), 4u);
    EXPECT_TRUE(Current().Indexes[1].KeyUnique);
    EXPECT_TRUE(VerifiesClean());
}

TEST_F(OSPRAXAlterTest, DroppedFieldIsReportedForEveryRowUntilStopAsking)
{
    FillPeople();
    TAlteration alteration = Current();
    // Stop on the first report: nothing changes.
    alteration.Fields.pop_back();
    EXPECT_EQ(Alter(alteration, false, [](bool& AContinue, bool&) { AContinue = false; }),
              (std::vector<TLoss>{{3, "Age"}}));
    EXPECT_EQ(Rows(), Original());
    EXPECT_EQ(Current().Fields.size(), 3u);
    // Continue for every row, blank or not.
    alteration = Current();
    alteration.Fields.pop_back();
    // The answers leave AStopAsking alone, so each of the five rows is reported.
    EXPECT_EQ(Alter(alteration, false).size(), 5u);
    EXPECT_TRUE(Exists(Manager()->DataBackupExtension()));
    std::vector<TPerson> expected = Original();
    for (TPerson& person : expected)
        person.Age = 0;
    EXPECT_EQ(Rows(), expected);
    EXPECT_EQ(Current().Fields.size(), 2u);
    EXPECT_TRUE(VerifiesClean());
}

TEST_F(OSPRAXAlterTest, ShortenedStringReportsConversionAndStopAskingKeepsTheLastAnswer)
{
    FillPeople();
    TAlteration alteration = Current();
    // With a length of 4, "ann" and "bob" fit, while "carla" with 5 characters and "dominic" with
    // 7 do not.
    alteration.Fields[1].Length = 4;
    int reports = 0;
    EXPECT_EQ(Alter(alteration, true,
                    [&](bool&, bool& AStopAsking) {
                        ++reports;
                        // AContinue is left as it came. That answer then holds for the second row
                        // as well, so two lost names give one report.
                        AStopAsking = true;
                    }),
              (std::vector<TLoss>{{4, "Name"}}));
    EXPECT_EQ(reports, 1);
    // "carla" and "dominic" did not fit: their names are lost, the rows stay.
    std::vector<TPerson> expected = Original();
    expected[2].Name.clear();
    expected[4].Name.clear();
    EXPECT_EQ(Rows(), expected);
    EXPECT_TRUE(VerifiesClean());
}

TEST_F(OSPRAXAlterTest, PageSizeIsRoundedAndCountersKept)
{
    FillPeople();
    TAlteration alteration = Current();
    alteration.Settings.IndexPageSize = 4100;
    EXPECT_EQ(Alter(alteration, true), std::vector<TLoss>{});
    TOSPRAXCursor* cursor = OpenPeople();
    // 4100 is not a multiple of 8; the next one up is 513 * 8 = 4104.
    EXPECT_EQ(cursor->IndexPageSize(), 4104);
    EXPECT_EQ(cursor->LastRecordID(), 5);
    delete cursor;
    EXPECT_EQ(Rows(), Original());
    EXPECT_EQ(Rows("ByName").size(), 5u);
    EXPECT_TRUE(VerifiesClean());
}

TEST_F(OSPRAXAlterTest, FailedSwapStepsLeaveAReadableTable)
{
    FillPeople();
    // The passes share one table. Steps 1 and 2 leave the page size at 1024, so each pass starts
    // from the old size and really has something to change.
    for (int step : {1, 2, 3}) {
        SCOPED_TRACE(step);
        TOSPRAXCursor::SetSwapStepHook([step](int AStep) {
            if (AStep == step)
                throw std::runtime_error("injected");
        });
        TAlteration alteration = Current();
        alteration.Settings.IndexPageSize = 2048;
        // Also proves that the step was reached, since the hook throws only there.
        EXPECT_THROW(Alter(alteration, true), std::runtime_error);
        TOSPRAXCursor::SetSwapStepHook(nullptr);
        EXPECT_EQ(Rows(), Original());
        TOSPRAXCursor* cursor = OpenPeople();
        // A failure at step 1 or 2 leaves the old table. At step 3 the new one is already in
        // place, although the caller still gets the exception.
        EXPECT_EQ(cursor->IndexPageSize(), step < 3 ? 1024 : 2048);
        delete cursor;
        EXPECT_TRUE(VerifiesClean());
    }
}

// Sessions that share one private directory (as the sessions of a server share its temporary directory) rebuild the
// indexes of two tables of one name at once: the second rebuild runs while the first one asks about a loss, and the
// first, told to stop, gets its own old index back from its own backup.
TEST_F(OSPRAXAlterTest, RebuildsOfTablesOfOneNameKeepTheirOwnIndexBackups)
{
    FillPeople();
    TTempDir otherDir;
    TOSPRAXSessionManager* otherSession = Engine->Manager.StartSession();
    otherSession->SetPrivateDirectory(Private.Path());
    TOSPRAXDatabaseManager* other = otherSession->OpenDatabase("other", otherDir.Path(), false, false, false);
    // The fixture's helpers work on Database, so swapping the pointer makes them fill and alter
    // the other table. Each swap needs its counterpart, or later checks would look at the wrong
    // table.
    std::swap(Database, other);
    FillPeople();
    std::swap(Database, other);

    TAlteration alteration = Current();
    alteration.Indexes[1].KeyUnique = true;
    const std::vector<TLoss> losses = Alter(alteration, true, [&](bool& AContinue, bool&) {
        std::swap(Database, other);
        TAlteration byAge = Current();
        byAge.IndexCount = 2;
        byAge.Indexes[2] = TOSPRAXIndexDefinition{};
        byAge.Indexes[2].IndexName = "ByAge";
        byAge.Indexes[2].KeyFields[0] = 3;
        // Runs to its end inside the first alteration's loss event, so both rebuilds are under way
        // in the shared directory at once.
        EXPECT_EQ(Alter(byAge, true), std::vector<TLoss>{});
        EXPECT_EQ(Rows("ByAge"), Original());
        std::swap(Database, other);
        // Set after the inner rebuild, so the first table has to restore its index when the other
        // one's backup has come and gone.
        AContinue = false;
    });
    EXPECT_EQ(losses, (std::vector<TLoss>{{1, "ByName"}}));
    EXPECT_EQ(Rows(), Original());
    EXPECT_EQ(Rows("ByName").size(), 5u);
    EXPECT_FALSE(Current().Indexes[1].KeyUnique);
    EXPECT_TRUE(VerifiesClean());
    // No backup is left behind in the shared directory.
    for (const auto& entry : std::filesystem::directory_iterator(Private.Path()))
        EXPECT_NE(entry.path().extension(), Manager()->IndexBackupExtension()) << entry.path();
    // Closed here, while otherDir, which holds this session's table, still exists.
    Engine->Manager.CloseSession(otherSession);
}

TEST_F(OSPRAXAlterTest, PreconditionsAndValidationComeFirst)
{
    FillPeople();
    TAlteration alteration = Current();
    TOSPRAXCursor* cursor = NewCursor();
    // Calls AlterTable directly because the Alter helper would ask for exclusive access first.
    EXPECT_EQ(EngineErrorCode([&] {
                  cursor->AlterTable(alteration.Settings, true, false, false, alteration.Fields,
                                     alteration.IndexCount, alteration.Indexes);
              }),
              OSPRAX_NEEDEXCLACCESS);
    delete cursor;
    // Gives the second field the name of the first. Any error code will do, as long as the rows
    // are unchanged afterwards.
    alteration.Fields[1].FieldName = "ID";
    EXPECT_NE(EngineErrorCode([&] { Alter(alteration); }), 0);
    EXPECT_EQ(Rows(), Original());
}

} // namespace
