// Tests of the ISAM engine's data file: record geometry and its limits, header counters and stamps, version and
// signature checks, the header checks on damaged files, the layout checks of every open, field look-up, the free
// chain, encryption with table passwords, and header stamps written by another process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <deque>

#include "foundation/cvntime.h"

#include "tests/osprax/ospraxtablefixture.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// Each test gets its own directory and engine manager and works on the files of one table,
// "orders". Most tests let MakeOrders build and close the table, then read or patch the bytes of
// its .dat file directly and see through OpenCode how the engine answers. Byte offsets used in the
// tests count from the start of that file, or from the start of a record or field definition.
class DataFileTest : public ::testing::Test {
protected:
    // Declared before Manager, so it is destroyed after it: the manager goes first while the
    // directory still exists.
    TTempDir Dir;
    TOSPRAXEngineManager Manager;

    void SetUp() override { Manager.Initialize("osprax.lck"); }
    std::string Base() const { return Dir.File("orders"); }
    std::string DataName() const { return Base() + ".dat"; }

    // The layout many tests count on. Offsets in the record are ID 25, Customer 30, Amount 52 and
    // Notes 87, and the record ends at 96. The first byte of a field comes before its value, so
    // the text of Customer starts at 31. Changing a type or length here moves the offsets written
    // as plain numbers in the tests below.
    static std::vector<TOSPRAXFieldDefinition> OrderFields()
    {
        return {MakeField("ID", fdtInteger), MakeField("Customer", fdtString, 20), MakeField("Amount", fdtBCD, 0, 0),
                MakeField("Notes", fdtBlob, 0, fstMemo)};
    }

    // A closed table of four fields with three records, the second one deleted.
    void MakeOrders(const TTableSettings& ASettings = {})
    {
        // The IDs get 10, 20 and 30 and the customers "customer 1" to "customer 3"; Notes is not
        // set. Field positions count from 1. The deleted record keeps its slot, so the file still
        // holds three records while the record count is 2 and the next free number is 2. The table
        // is closed at the end because callers read and replace the file's bytes.
        TTestTable table(&Manager, Base());
        table.Create(OrderFields(), {}, ASettings);
        for (int i = 1; i <= 3; ++i) {
            std::vector<uint8_t> record = table.NewRecord();
            TTestTable::PutInt32(record, *table.Data->GetFieldDefinitionByPos(1), i * 10);
            TTestTable::PutText(record, *table.Data->GetFieldDefinitionByPos(2), "customer " + std::to_string(i));
            table.Append(record);
        }
        table.Delete(2);
        table.Close();
    }

    // Opens the table (with the header checks) and answers the engine error code, 0 when it opens.
    uint16_t OpenCode(bool AHeaderChecks = true, const std::string& APassword = {})
    {
        // Every call opens through a new table object, so no header or password from an earlier
        // call takes part. With AHeaderChecks false only the checks made at every open can refuse
        // the file; with true the full header checks run as well.
        TTestTable table(&Manager, Base());
        if (!APassword.empty())
            table.AddPassword(APassword);
        return EngineErrorCode([&] { table.Open(AHeaderChecks); });
    }
};

// The empty table shows the fixed parts: a header of 512 bytes and a record of 25 bytes before any
// field, rounded up to a multiple of 8, which gives 32. Each field then adds 768 bytes to the
// header, so four fields give 3584, and its data size plus one byte to the record.
TEST_F(DataFileTest, GeometryOfANewTable)
{
    TTestTable table(&Manager, Base());
    table.Create({}, {});
    EXPECT_EQ(table.Data->HeaderSize(), 512);
    EXPECT_EQ(table.Data->IOBlockSize(), 32);
    EXPECT_EQ(table.Data->BufferSize(), 32);
    EXPECT_EQ(table.Data->IOBlocksUsed(), 0);
    EXPECT_EQ(table.Data->GetNextFreeRecordNumber(), 1);
    table.Close();
    EXPECT_EQ(ReadFileBytes(DataName()).size(), 512u);

    table.Create(OrderFields(), {});
    // 25 + (4 + 1) + (21 + 1) + (34 + 1) + (8 + 1) = 96.
    EXPECT_EQ(table.Data->Header().RecordLength, 96);
    EXPECT_EQ(table.Data->HeaderSize(), 512 + 4 * 768);
    EXPECT_EQ(table.Data->GetBlobFieldCount(), 1);
    // The third field follows the 25 leading bytes, ID with 4 + 1 and Customer with 21 + 1, which
    // gives 52.
    EXPECT_EQ(table.Data->GetFieldDefinitionByPos(3)->Offset, 25 + 5 + 22);
}

TEST_F(DataFileTest, LimitsOfRecordLengthFieldsAndBlobFields)
{
    TTestTable table(&Manager, Base());
    table.Create({}, {});
    // Takes the fields by value, so the layout worked out here does not reach the caller's vector,
    // which the test goes on changing between calls.
    const auto setFields = [&](std::vector<TOSPRAXFieldDefinition> AFields) {
        LayoutFields(AFields);
        return EngineErrorCode([&] { table.Data->SetFieldDefinitions(AFields); });
    };
    // 127 fields of 513 bytes and one of 352 give 25 + 65503 = 65528 bytes, the largest multiple of 8 allowed.
    std::vector<TOSPRAXFieldDefinition> fields(127, MakeField("B", fdtBytes, 512));
    fields.push_back(MakeField("Last", fdtBytes, 351));
    EXPECT_EQ(setFields(fields), 0);
    EXPECT_EQ(table.Data->Header().RecordLength, 65528);
    // One byte more makes 65529, which rounds up to 65536 and no longer fits the two bytes the
    // header has for the record length. The repeated field names do not matter here: names are
    // judged by the header checks at open, not by SetFieldDefinitions.
    fields.back().Length = 352;
    EXPECT_EQ(setFields(fields), OSPRAX_RECTOOBIG);

    std::vector<TOSPRAXFieldDefinition> blobs(256, MakeField("M", fdtBlob, 0, fstMemo));
    EXPECT_EQ(setFields(blobs), 0);
    EXPECT_EQ(table.Data->GetBlobFieldCount(), 256);
    // 257 BLOB fields of 9 bytes take only 2313 bytes, so it is the BLOB limit that refuses them
    // and not the record length. The same holds for the 1025 integers below, with 5125 bytes.
    blobs.push_back(MakeField("M", fdtBlob, 0, fstMemo));
    EXPECT_EQ(setFields(blobs), OSPRAX_BLOBLIMIT);

    EXPECT_EQ(setFields(std::vector<TOSPRAXFieldDefinition>(1025, MakeField("I", fdtInteger))), OSPRAX_FLDLIMIT);
}

TEST_F(DataFileTest, CountersWrapAndMarkTheHeader)
{
    TTestTable table(&Manager, Base());
    table.Create(OrderFields(), {});
    // The header has to be clean at this point, or the dirty flag seen after the setters would
    // prove nothing.
    table.Flush();
    ASSERT_FALSE(table.Data->IsDirty());
    table.Data->SetLastRecordID(0);
    EXPECT_FALSE(table.Data->IsDirty()) << "a setter that changes nothing leaves the header clean";
    table.Data->SetLastRecordID(INT32_MAX);
    EXPECT_TRUE(table.Data->IsDirty());
    // After INT32_MAX the counter goes on at 1, so neither 0 nor a negative number is handed out.
    // The BLOB signature does the same one step later, as it starts one below the maximum.
    EXPECT_EQ(table.Data->GetNextRecordID(), 1);
    table.Data->SetLastBlobSignature(INT32_MAX - 1);
    EXPECT_EQ(table.Data->GetNextBlobSignature(), INT32_MAX);
    EXPECT_EQ(table.Data->GetNextBlobSignature(), 1);
}

TEST_F(DataFileTest, WriteHeaderStampsAndDates)
{
    TTestTable table(&Manager, Base());
    table.Create(OrderFields(), {});
    const int32_t stamp = table.Data->LastUpdateStamp();
    // Without force a clean header is not written: the answer is false and the stamp stays. With
    // force it is written although nothing changed, and the stamp goes up by exactly one, which is
    // how other users of the file notice a write.
    EXPECT_FALSE(table.Data->WriteHeader(false));
    EXPECT_EQ(table.Data->LastUpdateStamp(), stamp);
    EXPECT_TRUE(table.Data->WriteHeader(true));
    EXPECT_EQ(table.Data->LastUpdateStamp(), stamp + 1);
    // Read from the disk while the table is still open, so the forced write must have reached the
    // file by now. The stamp is the first four bytes, low byte first.
    const std::string bytes = ReadFileBytes(DataName());
    EXPECT_EQ(GetLEInt32(reinterpret_cast<const uint8_t*>(bytes.data())), stamp + 1);
    // The stored date is the local date-time less 693594 days.
    const double stored = GetLEDouble(reinterpret_cast<const uint8_t*>(bytes.data()) + 63);
    // The tolerance is 1/24 of a day, one hour, for the time between the write and this
    // comparison. GetLastUpdated has to add the 693594 days back.
    EXPECT_NEAR(stored + 693594.0, MillisecondsToDateTime(NowMilliseconds(true)), 1.0 / 24);
    EXPECT_DOUBLE_EQ(table.Data->GetLastUpdated(), stored + 693594.0);
}

TEST_F(DataFileTest, VersionSignatureAndFieldCountAtOpen)
{
    MakeOrders();
    const std::string original = ReadFileBytes(DataName());
    // Each patch starts from the original bytes, so damages do not add up. The replacement is as
    // long as what it replaces and the file keeps its size. The open skips the header checks, so
    // the refusals come from what every open looks at.
    const auto patched = [&](size_t AOffset, std::string ABytes) {
        std::string bytes = original;
        bytes.replace(AOffset, ABytes.size(), ABytes);
        WriteFileBytes(DataName(), bytes);
        return OpenCode(false);
    };
    EXPECT_EQ(patched(8, std::string(1, '\x05')), OSPRAX_OLDVERSION);
    // Built with a count, since a literal of one zero byte would give an empty string and patch
    // nothing.
    EXPECT_EQ(patched(8, std::string(1, '\x00')), OSPRAX_OLDVERSION);
    EXPECT_EQ(patched(8, std::string(1, '\x07')), OSPRAX_BADSIGNATURE);
    EXPECT_EQ(patched(9, "0123456789abcdef"), OSPRAX_BADSIGNATURE);
    EXPECT_EQ(patched(47, std::string("\x01\x04", 2)), OSPRAX_HEADERCORRUPT); // 1025 fields
    WriteFileBytes(DataName(), original);
    EXPECT_EQ(OpenCode(), 0);
}

TEST_F(DataFileTest, ConfiguredAndDefaultSignatures)
{
    // Written under the built-in signature: opens under a configured one.
    MakeOrders();
    // The built-in signature is accepted whatever the manager is set to, but a configured one is
    // accepted only by a manager set to the same. The order of the steps shows both directions:
    // the table is made again while the configured signature is in force, and then the manager
    // goes back to the default.
    Manager.SetSignature("MYSIGNATURE");
    EXPECT_EQ(OpenCode(), 0);
    // Written under a configured signature: opens only where that signature is configured.
    MakeOrders();
    EXPECT_EQ(OpenCode(), 0);
    Manager.SetSignature(std::string(OSPRAXDefaultSignature));
    EXPECT_EQ(OpenCode(), OSPRAX_BADSIGNATURE);
}

// Each case damages the table's bytes in one way; CheckHeader (or the layout check of every open) refuses it.
TEST_F(DataFileTest, HeaderChecksRejectDamagedFiles)
{
    MakeOrders();
    const std::string original = ReadFileBytes(DataName());
    // The field definitions follow the 512-byte header, 768 bytes each: ID starts at 512 and
    // Customer at 1280. Inside a definition the cases use the number at 0, the name at 2, the type
    // at 164, the length at 166, the decimals at 168, the data size at 169, the offset at 172 and
    // the default at 378.
    const size_t field1 = 512;
    const size_t field2 = 512 + 768;
    // Two bytes, low byte first, as the file stores its 16-bit numbers: 513 becomes 01 02.
    const auto word = [](uint16_t AValue) { return std::string{char(AValue & 0xFF), char(AValue >> 8)}; };
    // A length byte and then the text, so a text of two letters replaces three bytes. The counts
    // given to replace must match this, or all bytes behind the name would move and the case would
    // fail for another reason.
    const auto shortString = [](const std::string& AText) { return std::string(1, char(AText.size())) + AText; };
    struct TCase {
        const char* Name;
        std::function<void(std::string&)> Damage;
        uint16_t Code;
        // True when even an open without header checks refuses the file, false when only the full
        // checks find the damage. A new check has to be put in the right group, as both opens are
        // tested.
        bool AtEveryOpen;
    };
    // The true values are offset 30 and data size 21 for Customer, record length 96 and one BLOB
    // field. The file holds three records, yet at offset 29 both 5 and 3 are refused, so the value
    // there is not the plain count of records. Only the case with the added byte changes the
    // file's size.
    const std::vector<TCase> cases = {
        {"empty name", [&](std::string& B) { B[field1 + 2] = 0; }, OSPRAX_HEADERCORRUPT, false},
        {"name starting with a digit", [&](std::string& B) { B.replace(field1 + 2, 3, shortString("1D")); },
         OSPRAX_HEADERCORRUPT, false},
        {"duplicate name in other case", [&](std::string& B) { B.replace(field2 + 2, 3, shortString("id")); },
         OSPRAX_HEADERCORRUPT, false},
        {"duplicate field number", [&](std::string& B) { B.replace(field2, 2, word(1)); }, OSPRAX_HEADERCORRUPT,
         false},
        {"field number not its position", [&](std::string& B) { B.replace(field2, 2, word(9)); },
         OSPRAX_HEADERCORRUPT, false},
        {"data type 0", [&](std::string& B) { B[field1 + 164] = 0; }, OSPRAX_HEADERCORRUPT, true},
        {"string longer than 512", [&](std::string& B) { B.replace(field2 + 166, 2, word(513)); },
         OSPRAX_HEADERCORRUPT, true},
        {"length on an integer", [&](std::string& B) { B.replace(field1 + 166, 2, word(4)); },
         OSPRAX_HEADERCORRUPT, false},
        {"invalid default", [&](std::string& B) { B.replace(field1 + 378, 4, shortString("abc")); },
         OSPRAX_HEADERCORRUPT, false},
        {"decimals on an integer", [&](std::string& B) { B[field1 + 168] = 2; }, OSPRAX_HEADERCORRUPT, false},
        {"wrong offset", [&](std::string& B) { B.replace(field2 + 172, 2, word(31)); }, OSPRAX_HEADERCORRUPT, true},
        {"wrong data size", [&](std::string& B) { B.replace(field2 + 169, 2, word(40)); }, OSPRAX_HEADERCORRUPT,
         true},
        {"record length", [&](std::string& B) { B.replace(45, 2, word(104)); }, OSPRAX_HEADERCORRUPT, true},
        {"BLOB field count", [&](std::string& B) { B.replace(49, 2, word(0)); }, OSPRAX_HEADERCORRUPT, true},
        {"one byte more than whole records", [&](std::string& B) { B.push_back('x'); }, OSPRAX_HEADERCORRUPT, false},
        {"more records claimed than the file holds", [&](std::string& B) { B.replace(29, 2, word(5)); },
         OSPRAX_HEADERCORRUPT, true},
        {"fewer records claimed", [&](std::string& B) { B.replace(29, 2, word(3)); }, OSPRAX_HEADERCORRUPT, false},
        {"free record beyond the last", [&](std::string& B) { B.replace(25, 2, word(4)); }, OSPRAX_HEADERCORRUPT,
         true},
        {"index page size", [&](std::string& B) { B.replace(59, 2, word(1000)); }, OSPRAX_HEADERCORRUPT, true},
        {"BLOB block size", [&](std::string& B) { B.replace(51, 2, word(20)); }, OSPRAX_HEADERCORRUPT, true},
        {"locale not installed", [&](std::string& B) { B.replace(189, 2, word(0x7777)); }, OSPRAX_CANNOTLOADLDDRV,
         false},
    };
    for (const TCase& c : cases) {
        std::string bytes = original;
        c.Damage(bytes);
        WriteFileBytes(DataName(), bytes);
        EXPECT_EQ(OpenCode(true), c.Code) << c.Name;
        EXPECT_EQ(OpenCode(false), c.AtEveryOpen ? c.Code : 0) << c.Name << " (open without header checks)";
    }
    WriteFileBytes(DataName(), original);
    // The untouched bytes still open, so the refusals above come from the damage and not from the
    // way the file is written back.
    EXPECT_EQ(OpenCode(true), 0);
}

TEST_F(DataFileTest, RepairingOpenSkipsTheLayoutChecks)
{
    MakeOrders();
    std::string bytes = ReadFileBytes(DataName());
    bytes[45] = 0;
    bytes[46] = 0; // RecordLength 0
    WriteFileBytes(DataName(), bytes);
    // A record length of 0 is refused by the layout checks of every open, which would also keep a
    // repair from getting at the file.
    EXPECT_EQ(OpenCode(false), OSPRAX_HEADERCORRUPT);
    TTestTable table(&Manager, Base());
    // The flag is set on all three files and before Open, since the layout checks run during the
    // open. The open then succeeds with the bad record length in place, and RepairHeader answers
    // false for it.
    table.Data->SetRepairing(true);
    table.Index->SetRepairing(true);
    table.Blob->SetRepairing(true);
    table.Open(false);
    EXPECT_FALSE(table.Data->RepairHeader({}, true));
}

TEST_F(DataFileTest, FieldLookUpFindsPseudoFieldsFirst)
{
    TTestTable table(&Manager, Base());
    // The second field has the name of a pseudo-field on purpose. Look-up by name, in any case,
    // gives the pseudo-field, so the table's own RecordID is reached only by its number or
    // position, 2.
    table.Create({MakeField("Name", fdtString, 10), MakeField("RecordID", fdtInteger)}, {});
    EXPECT_EQ(table.Data->GetFieldDefinitionByName("RECORDID")->FieldNum, RecordIDFieldNum);
    EXPECT_EQ(table.Data->GetFieldDefinitionByName("recordhash")->FieldNum, RecordHashFieldNum);
    EXPECT_EQ(table.Data->GetFieldNumber("recordID"), RecordIDFieldNum);
    EXPECT_EQ(table.Data->GetFieldNumber("NAME"), 1);
    EXPECT_EQ(table.Data->GetFieldNumber("missing"), 0);
    EXPECT_EQ(table.Data->GetFieldDefinitionByName("name")->FieldPos, 1);
    EXPECT_EQ(table.Data->GetFieldDefinitionByNumber(2)->FieldName, "RecordID");
    EXPECT_EQ(table.Data->GetFieldDefinitionByNumber(3), nullptr);
    const TOSPRAXFieldDefinition* hash = table.Data->GetFieldDefinitionByPos(RecordHashFieldNum);
    // The record ID takes bytes 5 to 8 and the hash bytes 9 to 24, which is why the table's own
    // fields begin at 25.
    EXPECT_EQ(hash->Offset, 9);
    EXPECT_EQ(hash->DataSize, 16);
    EXPECT_EQ(table.Data->GetFieldDefinitionByPos(RecordIDFieldNum)->Offset, 5);

    TOSPRAXFieldDefinition renamed = *table.Data->GetFieldDefinitionByPos(1);
    renamed.FieldName = "Title";
    renamed.DataSize = 99; // not taken: the layout stays
    table.Data->UpdateFieldDefinitionByPos(1, renamed);
    EXPECT_TRUE(table.Data->FieldsAreDirty());
    table.Close();
    // The full header checks would refuse a data size of 99, so this open shows that only the name
    // reached the file. The size stays 11, for a text of 10.
    table.Open(true);
    EXPECT_EQ(table.Data->GetFieldDefinitionByPos(1)->FieldName, "Title");
    EXPECT_EQ(table.Data->GetFieldDefinitionByPos(1)->DataSize, 11);
}

TEST_F(DataFileTest, RecordsFreeChainAndHash)
{
    MakeOrders();
    TTestTable table(&Manager, Base());
    table.Open(true);
    EXPECT_EQ(table.Data->GetRecordCount(), 2);
    EXPECT_EQ(table.Data->IOBlocksUsed(), 3);
    EXPECT_EQ(table.Data->GetNextFreeRecordNumber(), 2);
    TOSPRAXRecord* deleted = table.GetRecord(2);
    EXPECT_EQ(deleted->GetStatus(), rsDeleted);
    // Record 2 is the only free one, so 0 marks the end of the chain.
    EXPECT_EQ(deleted->GetNextFreeNumber(), 0);
    table.Data->PutBuffer(deleted);
    TOSPRAXRecord* active = table.GetRecord(3);
    EXPECT_EQ(active->GetStatus(), rsActive);
    EXPECT_EQ(active->GetNextFreeNumber(), 0);
    EXPECT_EQ(active->GetOriginalNumber(), 3);
    EXPECT_EQ(active->GetID(), 3);
    EXPECT_TRUE(MD5DigestsEqual(active->GetHash(), table.Data->CalcRecordHash(active->Buffer())));
    // Setting the number the record already has must not mark it dirty, or it would be written
    // without need.
    active->SetOriginalNumber(3);
    EXPECT_FALSE(active->IsDirty());
    table.Data->PutBuffer(active);

    // The freed slot is used again, with a new ID.
    std::vector<uint8_t> record = table.NewRecord();
    // Append gives back the record number and fills the ID into the caller's bytes, where the next
    // line reads it at offset 5. The slot of record 2 is reused but not its ID: three IDs were
    // given out, so this is 4. The free chain is then empty and the next free number is one past
    // the three records.
    EXPECT_EQ(table.Append(record), 2);
    EXPECT_EQ(GetLEInt32(record.data() + 5), 4);
    EXPECT_EQ(table.Data->GetNextFreeRecordNumber(), 4);

    // The hash of a table with BLOB fields leaves the BLOB value bytes out.
    std::vector<uint8_t> changed = record;
    // Notes starts at 87, so bytes 87 and 90 change and the hash must stay the same. Byte 30 is
    // the first byte of Customer, and there a single changed bit must give another hash.
    const TOSPRAXFieldDefinition& notes = *table.Data->GetFieldDefinitionByPos(4);
    changed[notes.Offset] = 1;
    changed[notes.Offset + 3] = 0x55;
    EXPECT_TRUE(MD5DigestsEqual(table.Data->CalcRecordHash(changed.data()), table.Data->CalcRecordHash(record.data())));
    changed[30] ^= 1;
    EXPECT_FALSE(MD5DigestsEqual(table.Data->CalcRecordHash(changed.data()), table.Data->CalcRecordHash(record.data())));

    // The records go and the file is cut to its header, but the four field definitions stay.
    table.Data->ClearHeader();
    EXPECT_EQ(table.Data->IOBlocksUsed(), 0);
    EXPECT_EQ(table.Data->GetRecordCount(), 0);
    EXPECT_EQ(table.Data->GetFieldCount(), 4);
    EXPECT_EQ(table.Data->GetSize(), table.Data->HeaderSize());
}

TEST_F(DataFileTest, EncryptedTablesNeedTheirPassword)
{
    MakeOrders({.Encrypted = true, .Password = "Secret", .Description = "visible description"});
    const std::string bytes = ReadFileBytes(DataName());
    EXPECT_NE(bytes.find("visible description"), std::string::npos) << "the data header stays plain";
    EXPECT_EQ(bytes.find("Customer"), std::string::npos) << "field definitions are encrypted";
    EXPECT_EQ(bytes.find("customer 3"), std::string::npos) << "records are encrypted";

    EXPECT_EQ(OpenCode(false), OSPRAX_NOTSUFFTABLERIGHTS);
    // Passwords are compared with their case, so "secret" does not open a table made with
    // "Secret".
    EXPECT_EQ(OpenCode(false, "secret"), OSPRAX_NOTSUFFTABLERIGHTS);
    TTestTable table(&Manager, Base());
    // A password that does not fit does no harm: the table tries those it was given and keeps the
    // one that opened it as its data password.
    table.AddPassword("other");
    table.AddPassword("Secret");
    table.Open(true);
    EXPECT_EQ(table.DataPassword().Password(), "Secret");
    EXPECT_EQ(table.Data->GetFieldDefinitionByPos(2)->FieldName, "Customer");
    const std::vector<uint8_t> record = table.ReadRecord(3);
    // Customer is at offset 30 and its text one byte later. The hash check below shows that the
    // stored hash is that of the decrypted bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data()) + 31, 10), "customer 3");
    TOSPRAXRecord* cached = table.GetRecord(3);
    EXPECT_TRUE(MD5DigestsEqual(table.Data->CalcRecordHash(record.data()), cached->GetHash()));
    table.Data->PutBuffer(cached);
}

TEST_F(DataFileTest, LocaleSortVersionIsRecorded)
{
    MakeOrders({.LocaleID = 0x0407});
    TTestTable table(&Manager, Base());
    table.Open(true);
    EXPECT_NE(table.Data->GetLocaleSortVersion(), 0u);
    EXPECT_EQ(table.Data->GetLocaleSortVersion(), GetLocaleSortVersion(0x0407));
    EXPECT_FALSE(table.Data->LocaleSortVersionChanged());
    // Closed before the file is patched, so that the next open has to read the changed header.
    table.CloseFiles();
    std::string bytes = ReadFileBytes(DataName());
    // An exclusive or with a value other than zero changes the byte whatever it held, so the
    // stored sort version is sure to differ. The open still succeeds with full checks: a changed
    // sort version is reported and not refused.
    bytes[198] ^= 0x5A;
    WriteFileBytes(DataName(), bytes);
    table.Open(true);
    EXPECT_TRUE(table.Data->LocaleSortVersionChanged());
}

// Another process writes the header; this one sees the new stamp through CheckForChanges.
TEST_F(DataFileTest, CheckForChangesSeesAnotherProcess)
{
    MakeOrders();
    TTestTable table(&Manager, Base());
    table.Open(true);
    EXPECT_FALSE(table.Data->CheckForChanges());
    const int32_t stamp = table.Data->LastUpdateStamp();
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 1;
        try {
            // The child works with a manager and table of its own and leaves the copies it got
            // from the parent alone.
            TOSPRAXEngineManager manager;
            manager.Initialize("osprax.lck");
            TTestTable other(&manager, Base());
            other.Open(true);
            std::vector<uint8_t> record = other.NewRecord();
            other.Append(record);
            other.Close();
            code = 0;
        } catch (...) {
        }
        // Leaves at once, without running the rest of the tests or the destructors of the parent's
        // objects in the child. Errors are caught above for the same reason, and the code stays 1
        // unless every step was done.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child has ended, so its header is on disk. This call takes the new header over: the
    // count goes from 2 to 3 and the header is not dirty, since nothing was changed here. The
    // second call compares with the stamp just taken and finds no news.
    EXPECT_TRUE(table.Data->CheckForChanges());
    EXPECT_GT(table.Data->LastUpdateStamp(), stamp);
    EXPECT_EQ(table.Data->GetRecordCount(), 3);
    EXPECT_FALSE(table.Data->IsDirty());
    EXPECT_FALSE(table.Data->CheckForChanges());
}

// The items of a server reply, in order.
class TReplyItems : public TOSPRAXTableInfoReader {
public:
    std::deque<std::string> Items;
    int64_t Version = 0;

    void Add(const void* AData, size_t ASize) { Items.emplace_back(static_cast<const char*>(AData), ASize); }
    void Unpack(void* ABuffer, int32_t ABufferSize) override
    {
        // Items must be asked for in the order they were added and with their exact size; a wrong
        // size or one request too many throws. An empty queue at the end therefore shows that the
        // reader took exactly the items it was sent.
        const std::string item = Next();
        if (item.size() != static_cast<size_t>(ABufferSize))
            throw std::runtime_error("item of another size");
        std::memcpy(ABuffer, item.data(), item.size());
    }
    std::string UnpackString() override { return Next(); }
    int64_t RemoteEngineVersion() const override { return Version; }

private:
    std::string Next()
    {
        if (Items.empty())
            throw std::runtime_error("no more items");
        std::string item = Items.front();
        Items.pop_front();
        return item;
    }
};

TEST_F(DataFileTest, RemoteTableInformation)
{
    TTestTable local(&Manager, Base());
    local.Create(OrderFields(), {});
    TOSPRAXDataHeader header = local.Data->Header();
    uint8_t bytes[DataHeaderSize];
    header.ToBytes(bytes);
    TOSPRAXFieldDefinition result = *local.Data->GetFieldDefinitionByPos(2);
    result.FieldOrigin = "orders.Customer";
    result.OriginFieldNum = 2;
    // From version 41600 on the reply has the table's password between the header and the field
    // definitions. An older reply has none, and reading one there would take the first field
    // definition for it.
    for (int32_t version : {41600, 41500}) {
        TReplyItems reply;
        reply.Version = version;
        reply.Add(bytes, DataHeaderSize);
        if (version >= 41600)
            reply.Items.push_back("remote password");
        for (uint16_t i = 1; i <= 4; ++i) {
            uint8_t image[FieldDefinitionSize];
            // Field 2 goes out with an origin that the local table does not have, so the checks
            // below can tell that it came from the reply.
            FieldDefinitionToBytes(i == 2 ? result : *local.Data->GetFieldDefinitionByPos(i), image, false);
            reply.Add(image, FieldDefinitionSize);
        }
        TTestTable remote(&Manager, Dir.File("remote"));
        remote.Data->UnpackStaticTableInfo(reply);
        EXPECT_TRUE(reply.Items.empty());
        EXPECT_EQ(remote.DataPassword().Password(), version >= 41600 ? "remote password" : "");
        EXPECT_EQ(remote.Data->GetFieldCount(), 4);
        EXPECT_EQ(remote.Data->GetFieldDefinitionByPos(2)->FieldOrigin, "orders.Customer");
        EXPECT_EQ(remote.Data->GetFieldDefinitionByPos(2)->OriginFieldNum, 2);
        EXPECT_EQ(remote.Data->GetFieldDefinitionByPos(4)->DataType, fdtBlob);

        uint8_t value[8];
        TReplyItems variable;
        // The order is blocks used, last auto-increment ID, last update and record count. 41 and
        // 40 differ so that a mix-up of the two counts shows. The date comes back as sent, without
        // the shift by 693594 days that the file uses.
        PutLEInt32(value, 41);
        variable.Add(value, 4);
        PutLEInt32(value, 7);
        variable.Add(value, 4);
        PutLEDouble(value, 700000.5);
        variable.Add(value, 8);
        PutLEInt32(value, 40);
        variable.Add(value, 4);
        remote.Data->LocalUnpackVariableTableInfo(variable);
        EXPECT_EQ(remote.Data->IOBlocksUsed(), 41);
        EXPECT_EQ(remote.Data->GetLastAutoIncID(), 7);
        EXPECT_DOUBLE_EQ(remote.Data->GetLastUpdated(), 700000.5);
        EXPECT_EQ(remote.Data->GetRecordCount(), 40);
    }
    // A header that claims more fields than a table can have is refused before anything is read for them.
    header.FieldCount = 1025;
    header.ToBytes(bytes);
    TReplyItems bad;
    bad.Add(bytes, DataHeaderSize);
    TTestTable remote(&Manager, Dir.File("remote"));
    // The reply holds nothing after the header. Had the field count not been refused first, the
    // next request would throw the reader's own error instead of this code.
    EXPECT_EQ(EngineErrorCode([&] { remote.Data->UnpackStaticTableInfo(bad); }), OSPRAX_HEADERCORRUPT);

    // The index file: its header, slots 0 to IndexCount and slot 31; the BLOB file: its header.
    TReplyItems indexReply;
    TOSPRAXIndexHeader indexHeader = local.Index->Header();
    // One buffer serves the images of both headers and the index definitions, so
    // IndexDefinitionSize must not be smaller than IndexHeaderSize or BlobHeaderSize.
    uint8_t image[IndexDefinitionSize];
    indexHeader.ToBytes(image);
    indexReply.Add(image, IndexHeaderSize);
    // The table was created without indexes, so slot 0 is the only one sent before the text index.
    local.Index->GetIndexDefinition(0).ToBytes(image);
    indexReply.Add(image, IndexDefinitionSize);
    local.Index->GetIndexDefinition(TextIndexPos).ToBytes(image);
    indexReply.Add(image, IndexDefinitionSize);
    remote.Index->UnpackStaticTableInfo(indexReply);
    EXPECT_TRUE(indexReply.Items.empty());
    EXPECT_TRUE(remote.Index->GetAutoPrimaryIndex());
    EXPECT_EQ(remote.Index->GetIndexDefinition(TextIndexPos).IndexName, "Sys Text");
    TReplyItems blobReply;
    local.Blob->Header().ToBytes(image);
    blobReply.Add(image, BlobHeaderSize);
    remote.Blob->UnpackStaticTableInfo(blobReply);
    EXPECT_EQ(remote.Blob->Header().NextEndingBlock, 1);
}

TEST_F(DataFileTest, RegionLocksConflictWithinTheProcess)
{
    MakeOrders();
    TTestTable first(&Manager, Base());
    first.Open();
    EXPECT_TRUE(first.Data->LockRecord(3));
    // Locks belong to the shared file object: a second handle of the process is refused.
    TTestTable second(&Manager, Base());
    second.Open();
    EXPECT_FALSE(second.Data->LockRecord(3));
    EXPECT_TRUE(second.Data->LockRecord(2));
    // A lock on the table is refused while another handle holds any record: first still has record
    // 3. In turn the table lock below keeps first from locking record 1, which nobody has locked
    // on its own.
    EXPECT_FALSE(second.Data->LockTable());
    EXPECT_TRUE(first.Data->UnlockRecord(3));
    EXPECT_TRUE(second.Data->UnlockRecord(2));
    EXPECT_TRUE(second.Data->LockTable());
    EXPECT_FALSE(first.Data->LockRecord(1));
    EXPECT_TRUE(second.Data->UnlockTable());
    // Semaphores are held per handle in the same way. The table lock was given back before, so a
    // refusal here comes from the semaphore itself.
    EXPECT_TRUE(first.Data->LockSemaphore(1024));
    EXPECT_FALSE(second.Data->LockSemaphore(1024));
    EXPECT_TRUE(first.Data->UnlockSemaphore(1024));
}

} // namespace
