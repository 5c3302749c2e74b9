// Header verification and repair of the three table files: the log lines of each finding (verification and
// repair), the fixes, the file cut of a partial record or block, and a clean second verification.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "osprax/lib/ospraxlb_errors.h"
#include "tests/osprax/ospraxpeoplefixture.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// Each test starts from a people table with three records, then opens it exclusively, runs the
// header check and compares the logged lines. The three flags hold the verdicts of the latest run
// for the data, index and blob files.
class OSPRAXHeaderRepairTest : public OSPRAXCursorTest {
protected:
    std::vector<std::string> Lines;
    bool DataValid = false;
    bool IndexValid = false;
    bool BlobValid = false;

    void SetUp() override
    {
        CreatePeople();
        TOSPRAXCursor* cursor = OpenPeople();
        for (int32_t id = 1; id <= 3; ++id)
            AppendPerson(cursor, id, "p" + std::to_string(id));
        // The cursor has to go before a test opens the table exclusively.
        delete cursor;
    }

    std::string DataFileName() const { return Dir.File("people" + Engine->Manager.DataExtension()); }

    // The table opened exclusively without header checks.
    TOSPRAXTableManager* OpenUnchecked()
    {
        return Database->OpenTable("people", "", true, false, false, false, false, false);
    }

    void Close(TOSPRAXTableManager* ATable) { Database->CloseTable(ATable, false, false, false, false); }

    // One run over an open table; the lines it logged.
    std::vector<std::string> Run(TOSPRAXTableManager* ATable, bool AVerifyOnly)
    {
        // Starts each run with an empty log, so the returned lines belong to this run alone.
        Lines.clear();
        ATable->RepairHeaders([this](const std::string& ALine) { Lines.push_back(ALine); }, AVerifyOnly, DataValid,
                              IndexValid, BlobValid);
        // A repair changes the headers in memory, and the flush writes them out. A verification
        // skips it.
        if (!AVerifyOnly)
            ATable->FlushBuffers(false, true, true, true, false);
        return Lines;
    }

    // Opens, runs and closes in one go, so each call judges what is on disk and not changes left
    // in an open table. The flags stay readable after the close.
    std::vector<std::string> RunClosed(bool AVerifyOnly)
    {
        TOSPRAXTableManager* table = OpenUnchecked();
        std::vector<std::string> lines = Run(table, AVerifyOnly);
        Close(table);
        return lines;
    }
};

TEST_F(OSPRAXHeaderRepairTest, ValidTableVerifiesCleanAndRepairKeepsItValid)
{
    EXPECT_EQ(RunClosed(true), std::vector<std::string>{});
    EXPECT_TRUE(DataValid && IndexValid && BlobValid);
    // A repair run finds nothing either, and still answers True.
    EXPECT_EQ(RunClosed(false), std::vector<std::string>{});
    EXPECT_TRUE(DataValid && IndexValid && BlobValid);
    // OpenPeople is an ordinary open, so it also shows that a repair run which found nothing left
    // a table that can be used, with its three records.
    TOSPRAXCursor* cursor = OpenPeople();
    EXPECT_EQ(cursor->GetRecordCount(), 3);
    EXPECT_EQ(cursor->TableManager()->GetVersionNum(), 6);
    delete cursor;
}

TEST_F(OSPRAXHeaderRepairTest, TrailingByteIsReportedThenCut)
{
    const auto size = std::filesystem::file_size(DataFileName());
    // The temporary stream closes at the end of this statement, so the extra byte is on disk
    // before the table is opened.
    std::ofstream(DataFileName(), std::ios::binary | std::ios::app).put('x');
    EXPECT_EQ(RunClosed(true),
              std::vector<std::string>{"Physical records not aligned on even record size boundaries"});
    EXPECT_FALSE(DataValid);
    // Verification only reports: the file is still one byte too long. The repair logs the same
    // line with its suffix and cuts the file back to its old size.
    EXPECT_EQ(std::filesystem::file_size(DataFileName()), size + 1);
    EXPECT_EQ(RunClosed(false),
              std::vector<std::string>{"Physical records not aligned on even record size boundaries, error fixed"});
    EXPECT_EQ(std::filesystem::file_size(DataFileName()), size);
    EXPECT_EQ(RunClosed(true), std::vector<std::string>{});
    EXPECT_TRUE(DataValid);
}

TEST_F(OSPRAXHeaderRepairTest, DefinitionFindingsWithTheirLinesAndFixes)
{
    // Damages only the definitions in memory, so it is applied again to the freshly opened table
    // before the repair. Both runs then start from the same faults and can be compared line by
    // line.
    const auto damage = [this](TOSPRAXTableManager* ATable) {
        ATable->GetFieldDefinitionByPos(2)->FieldName = "2nd";
        ATable->GetFieldDefinitionByPos(3)->Decimals = 2;
        ATable->GetFieldDefinitionByPos(3)->Default = "abc";
        TOSPRAXIndexDefinition& byName = ATable->GetIndexDefinition(1);
        // Field numbers start at 1, so 0 is invalid. With 3 behind it, the stored key size and
        // field count, which describe a single field, no longer fit the list and are reported as
        // well.
        byName.KeyFields[1] = 0;
        byName.KeyFields[2] = 3;
        TOSPRAXIndexDefinition& text = ATable->GetIndexDefinition(TextIndexPos);
        text.IndexName = "Words";
    };
    TOSPRAXTableManager* table = OpenUnchecked();
    damage(table);
    // The whole list is compared, so the order counts too: fields by position first, then the
    // indexes, and for Age the default before the decimals.
    EXPECT_EQ(Run(table, true), (std::vector<std::string>{
                                    "Invalid field name (first character) for field 2nd in table header",
                                    "Invalid default value for field Age in table header",
                                    "Invalid field decimals for field Age in table header",
                                    "Invalid field number 0 in index ByName",
                                    "Invalid key size of 26 for index ByName",
                                    "Invalid key field count of 1 for index ByName",
                                    "Invalid index definition for index Words",
                                }));
    EXPECT_FALSE(DataValid);
    EXPECT_FALSE(IndexValid);
    // The damage touches fields and indexes only, so the blob verdict stays True: the three files
    // are judged separately.
    EXPECT_TRUE(BlobValid);
    Close(table);

    table = OpenUnchecked();
    damage(table);
    EXPECT_EQ(Run(table, false),
              (std::vector<std::string>{
                  "Invalid field name (first character) for field 2nd in table header, error fixed",
                  "Invalid default value for field Age in table header, error fixed",
                  "Invalid field decimals for field Age in table header, error fixed",
                  "Invalid field number 0 in index ByName, error fixed and field removed from index",
                  "Invalid key size of 26 for index ByName, error fixed",
                  "Invalid key field count of 1 for index ByName, error fixed",
                  "Invalid index definition for index Words, error fixed",
              }));
    // An invalid first character is mended by putting an underscore in front, which keeps the rest
    // of the name.
    EXPECT_EQ(table->GetFieldDefinitionByPos(2)->FieldName, "_2nd");
    // Removing the 0 moves the field behind it forward: the key list had 0 and 3 after its first
    // field, and now 3 stands in slot 1, giving a count of 2.
    EXPECT_EQ(table->GetIndexDefinition(1).KeyFields[1], 3);
    EXPECT_EQ(table->GetIndexDefinition(1).KeyFieldCount, 2);
    EXPECT_EQ(table->GetIndexDefinition(TextIndexPos).IndexName, "Sys Text");
    Close(table);
    // What the repair wrote passes the header checks of an ordinary open and a second verification.
    EXPECT_EQ(RunClosed(true), std::vector<std::string>{});
    TOSPRAXCursor* cursor = OpenPeople();
    EXPECT_EQ(cursor->GetFieldDefinitionByPos(2)->FieldName, "_2nd");
    delete cursor;
}

TEST_F(OSPRAXHeaderRepairTest, OversizedAndDuplicateIndexesAndCounts)
{
    TOSPRAXTableManager* table = OpenUnchecked();
    // A second secondary index named like the first, and a third whose key is too large for the page.
    TOSPRAXIndexDefinition copy = table->GetIndexDefinition(1);
    // Differs from ByName only in letter case, which is enough to count as a duplicate.
    copy.IndexName = "byname";
    table->SetIndexDefinition(2, copy);
    TOSPRAXIndexDefinition huge = table->GetIndexDefinition(1);
    huge.IndexName = "Huge";
    for (int i = 0; i < 40; ++i)
        huge.KeyFields[size_t(i)] = 2;
    // Forty key fields, each of them field 2, give a key of 880, which the repair cannot mend by
    // correcting a number; it removes the index.
    huge.KeyFieldCount = 40;
    table->SetIndexDefinition(3, huge);
    // The count must cover the two added definitions, or the run would not look at them.
    table->SetIndexCount(3);
    EXPECT_EQ(Run(table, false), (std::vector<std::string>{
                                     "Duplicate index name for index ByName, error fixed",
                                     "Invalid key size of 880 for index Huge, error fixed and index removed",
                                 }));
    EXPECT_EQ(table->GetIndexCount(), 2);
    // Of the two duplicates, the earlier one is renamed and the later keeps its name. Removing
    // Huge, the last index, lowers the count from 3 to 2 and moves no other definition.
    EXPECT_EQ(table->GetIndexDefinition(1).IndexName, "_ByName");
    EXPECT_EQ(table->GetIndexDefinition(2).IndexName, "byname");
    Close(table);
}

} // namespace
