// Table definition checks: limits, names, record layout, key sizes, the automatic primary and full-text indexes,
// the page size that fits the largest key, and the comparisons of structure changes.
#include <gtest/gtest.h>

#include <functional>

#include "osprax/cursor/ospraxcu_definitions.h"
#include "osprax/lib/ospraxcn.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "tests/osprax/ospraxtablefixture.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// Each test starts from a small valid table definition, changes one thing and checks how the
// definition code answers. Validation reports a failure by throwing an engine error, which the
// tests read either as a bare code, with 0 for success, or as the exception with its names. On
// success it also completes the definition in place: names are trimmed, and offsets, key sizes and
// the automatic indexes are filled in. The layout and comparison tests therefore validate first
// and then read the same object, while the page size and key mapping tests use definitions that
// were never validated.
struct TDefinition {
    TOSPRAXTableSettings Settings{};
    TOSPRAXFieldDefinitions Fields{};
    // Counts the secondary indexes only, which occupy slots 1 to IndexCount. Slot 0 is the primary
    // index and slot 31 the full-text index; neither is counted, so a test can fill slot 31 while
    // this stays 1.
    uint8_t IndexCount = 0;
    TOSPRAXIndexDefinitions Indexes{};
};

// Three fields (Int32, String 20, memo) and a secondary index on the Int32 field.
TDefinition BaseDefinition()
{
    TDefinition d;
    d.Settings.IndexPageSize = 1024;
    d.Settings.BlobBlockSize = 512;
    d.Fields = {MakeField("ID", fdtInteger), MakeField("Name", fdtString, 20), MakeField("Notes", fdtBlob, 0, fstMemo)};
    // Field numbers start at 1 because a 0 in KeyFields marks an unused key slot. Key fields refer
    // to these numbers, not to vector indexes: 1 is ID, 2 is Name, 3 is Notes.
    for (size_t i = 0; i < d.Fields.size(); ++i)
        d.Fields[i].FieldNum = static_cast<uint16_t>(i + 1);
    d.IndexCount = 1;
    d.Indexes[1].IndexName = "ByID";
    d.Indexes[1].KeyFields[0] = 1;
    return d;
}

// Takes the definition by reference, not by copy, because validation writes its results into it
// and callers read them afterwards.
uint16_t Validate(TDefinition& AD)
{
    // Turns a thrown engine error into its code; a call that returns normally gives 0, which the
    // cases use for an accepted definition.
    return EngineErrorCode([&] {
        ValidateTableDefinition(AD.Settings, AD.Fields, AD.IndexCount, AD.Indexes, false,
                                {.TableName = "t", .ProperTableName = "t", .DatabaseName = "db"});
    });
}

} // namespace

TEST(OSPRAXTableDefinitions, CheckedInOrderWithTheirErrors)
{
    // Change edits a fresh base definition, and Error is the code expected afterwards, 0 meaning
    // that the edit is allowed.
    struct TCase {
        const char* Name;
        std::function<void(TDefinition&)> Change;
        uint16_t Error;
    };
    // Several limits come as pairs around the boundary, such as a password of 128 characters
    // accepted and one of 129 refused. A changed limit then shows up on the side where it moved.
    // Different rules can share a code, so each case must break only the rule it names.
    const TCase cases[] = {
        {"valid", [](TDefinition&) {}, 0},
        {"encrypted, blank password", [](TDefinition& d) { d.Settings.Encrypted = true; d.Settings.Password = "  "; },
         OSPRAX_INVALIDPASSWORD},
        {"password of 129", [](TDefinition& d) { d.Settings.Encrypted = true; d.Settings.Password.assign(129, 'x'); },
         OSPRAX_INVALIDPASSWORD},
        {"password of 128", [](TDefinition& d) { d.Settings.Encrypted = true; d.Settings.Password.assign(128, 'x'); },
         0},
        {"unknown locale", [](TDefinition& d) { d.Settings.LocaleID = 0x7FFF0001; }, OSPRAX_CANNOTLOADLDDRV},
        {"no fields", [](TDefinition& d) { d.Fields.clear(); }, OSPRAX_FLDLIMIT},
        {"1025 fields",
         [](TDefinition& d) {
             // The new fields are numbered from 1 again, so the index on field 1 still finds its
             // field and only the number of fields is at fault.
             d.Fields.clear();
             for (int i = 1; i <= 1025; ++i) {
                 d.Fields.push_back(MakeField("F" + std::to_string(i), fdtBoolean));
                 d.Fields.back().FieldNum = static_cast<uint16_t>(i);
             }
         },
         OSPRAX_FLDLIMIT},
        {"257 BLOB fields",
         [](TDefinition& d) {
             // Adds 257 BLOB fields beside the memo. The table then has 260 fields, far below the
             // 1025 refused above, which matters because both limits report the same code.
             for (int i = 4; i <= 260; ++i) {
                 d.Fields.push_back(MakeField("B" + std::to_string(i), fdtBlob));
                 d.Fields.back().FieldNum = static_cast<uint16_t>(i);
             }
         },
         OSPRAX_FLDLIMIT},
        {"record past 65534 bytes",
         [](TDefinition& d) {
             // Adds 137 strings. Each takes 512 + 1 bytes of data and a null flag, 514 in all, so
             // they alone need 137 * 514 = 70418 bytes. The field count stays low, leaving the
             // record size as the cause.
             for (int i = 4; i <= 140; ++i) {
                 d.Fields.push_back(MakeField("S" + std::to_string(i), fdtString, 512));
                 d.Fields.back().FieldNum = static_cast<uint16_t>(i);
             }
         },
         OSPRAX_FLDLIMIT},
        {"page size 1016", [](TDefinition& d) { d.Settings.IndexPageSize = 1016; }, OSPRAX_INDEXLIMIT},
        {"page size 16392", [](TDefinition& d) { d.Settings.IndexPageSize = 16392; }, OSPRAX_INDEXLIMIT},
        {"31 secondary indexes", [](TDefinition& d) { d.IndexCount = 31; }, OSPRAX_INDEXLIMIT},
        {"block size 56", [](TDefinition& d) { d.Settings.BlobBlockSize = 56; }, OSPRAX_BLOBLIMIT},
        {"block size 65544", [](TDefinition& d) { d.Settings.BlobBlockSize = 65544; }, OSPRAX_BLOBLIMIT},
        {"field RecordHash", [](TDefinition& d) { d.Fields[1].FieldName = "recordHASH"; }, OSPRAX_INVALIDFIELDNAME},
        {"field RecordID", [](TDefinition& d) { d.Fields[1].FieldName = " RECORDID "; }, OSPRAX_INVALIDFIELDNAME},
        {"empty field name", [](TDefinition& d) { d.Fields[1].FieldName = "   "; }, OSPRAX_INVALIDFIELDNAME},
        {"name starting with a digit", [](TDefinition& d) { d.Fields[1].FieldName = "1st"; }, OSPRAX_INVALIDFIELDNAME},
        {"name of 61", [](TDefinition& d) { d.Fields[1].FieldName.assign(61, 'n'); }, OSPRAX_INVALIDFIELDNAME},
        {"name of 60", [](TDefinition& d) { d.Fields[1].FieldName.assign(60, 'n'); }, 0},
        {"name with high byte", [](TDefinition& d) { d.Fields[1].FieldName = "\xE9t\xE9"; }, 0},
        {"Name next to NAME", [](TDefinition& d) { d.Fields[0].FieldName = "NAME "; }, OSPRAX_INVALIDFIELDNAME},
        {"equal field numbers", [](TDefinition& d) { d.Fields[1].FieldNum = 1; }, OSPRAX_INVALIDFLDTYPE},
        {"type 0", [](TDefinition& d) { d.Fields[1].DataType = 0; }, OSPRAX_INVALIDFLDTYPE},
        {"string of 0", [](TDefinition& d) { d.Fields[1].Length = 0; }, OSPRAX_INVALIDFLDTYPE},
        {"string of 513", [](TDefinition& d) { d.Fields[1].Length = 513; }, OSPRAX_INVALIDFLDTYPE},
        {"string of 512", [](TDefinition& d) { d.Fields[1].Length = 512; }, 0},
        {"wide string of 257",
         [](TDefinition& d) { d.Fields[1].SubType = fstWideChar; d.Fields[1].Length = 257; }, OSPRAX_INVALIDFLDTYPE},
        {"bad default", [](TDefinition& d) { d.Fields[0].Default = "abc"; }, OSPRAX_INVALIDVCHKSTRUCT},
        {"bad maximum", [](TDefinition& d) { d.Fields[0].Maximum = "1.5x"; }, OSPRAX_INVALIDVCHKSTRUCT},
        {"BLOB compression 9", [](TDefinition& d) { d.Fields[2].Compression = 9; }, 0},
        {"BLOB compression 10", [](TDefinition& d) { d.Fields[2].Compression = 10; }, OSPRAX_INVALIDFLDTYPE},
        {"string compression 1", [](TDefinition& d) { d.Fields[1].Compression = 1; }, OSPRAX_INVALIDFLDTYPE},
        {"expression field", [](TDefinition& d) { d.Fields[1].ExpressionField = true; }, OSPRAX_INVALIDFLDTYPE},
        {"index name with digit", [](TDefinition& d) { d.Indexes[1].IndexName = "9x"; }, OSPRAX_INVALIDINDEXNAME},
        {"empty index name", [](TDefinition& d) { d.Indexes[1].IndexName = ""; }, OSPRAX_INVALIDINDEXNAME},
        {"two equal index names",
         [](TDefinition& d) {
             // The second index has a valid key on another field and differs from ByID only in
             // letter case, so the clash can come only from comparing names without regard to
             // case.
             d.IndexCount = 2;
             d.Indexes[2].IndexName = "byid";
             d.Indexes[2].KeyFields[0] = 2;
         },
         OSPRAX_INDEXEXISTS},
        {"key fields 3, 0, 5",
         [](TDefinition& d) { d.Indexes[1].KeyFields[0] = 2; d.Indexes[1].KeyFields[2] = 1; }, OSPRAX_INVALIDIDXDESC},
        {"key on unknown field", [](TDefinition& d) { d.Indexes[1].KeyFields[0] = 7; }, OSPRAX_INVALIDIDXDESC},
        {"key on BLOB", [](TDefinition& d) { d.Indexes[1].KeyFields[0] = 3; }, OSPRAX_SEARCHCOLREQD},
        {"index without key fields", [](TDefinition& d) { d.Indexes[1].KeyFields[0] = 0; }, OSPRAX_INVALIDKEY},
        {"key of 338 at page 1024",
         [](TDefinition& d) { d.Fields[1].Length = 336; d.Indexes[1].KeyFields[0] = 2; }, OSPRAX_INVALIDKEY},
        {"key of 337 at page 1024",
         [](TDefinition& d) { d.Fields[1].Length = 335; d.Indexes[1].KeyFields[0] = 2; }, 0},
        {"key past 4106 at page 16384",
         [](TDefinition& d) {
             // With the large page, the fixed key limit is what fails. Nine strings of 500 take
             // 502 bytes each in the key, 4518 in all; eight would take 4016 and stay below 4106.
             d.Settings.IndexPageSize = 16384;
             for (int i = 0; i < 9; ++i) {
                 d.Fields.push_back(MakeField("W" + std::to_string(i), fdtString, 500));
                 d.Fields.back().FieldNum = static_cast<uint16_t>(10 + i);
                 d.Indexes[1].KeyFields[i] = static_cast<uint16_t>(10 + i);
             }
         },
         OSPRAX_INVALIDKEY},
        {"full text on Int32", [](TDefinition& d) { d.Indexes[31].KeyFields[0] = 1; }, OSPRAX_SEARCHCOLREQD},
        {"full text on unknown field", [](TDefinition& d) { d.Indexes[31].KeyFields[0] = 9; }, OSPRAX_INVALIDIDXDESC},
        {"full text on string and memo",
         [](TDefinition& d) { d.Indexes[31].KeyFields[0] = 2; d.Indexes[31].KeyFields[1] = 3; }, 0},
    };
    for (const TCase& c : cases) {
        // A new definition for every case, since both the edit and the validation change it and
        // would otherwise carry over into the next case.
        TDefinition d = BaseDefinition();
        c.Change(d);
        EXPECT_EQ(Validate(d), c.Error) << c.Name;
    }
}

TEST(OSPRAXTableDefinitions, ErrorsNameWhatFailed)
{
    TDefinition d = BaseDefinition();
    // The key slots become 2, 0, 1. A 0 ends the key, so a field after it is an error, and the
    // error gives the 0 from the gap as its field name.
    d.Indexes[1].KeyFields[0] = 2;
    d.Indexes[1].KeyFields[2] = 1;
    try {
        ValidateTableDefinition(d.Settings, d.Fields, d.IndexCount, d.Indexes, false,
                                {.TableName = "cursorname", .ProperTableName = "proper", .DatabaseName = "db"});
        // Reached only if nothing was thrown. Without it, a definition wrongly accepted would skip
        // the checks in the handler and the test would pass.
        FAIL();
    } catch (const EOSPRAXEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), OSPRAX_INVALIDIDXDESC);
        EXPECT_EQ(e.ErrorFieldName(), "0");
        EXPECT_EQ(e.ErrorIndexName(), "ByID");
        EXPECT_EQ(e.ErrorTableName(), "cursorname");
    }
    d = BaseDefinition();
    // Keys the primary index on the memo. The index has no name of its own, so the error must call
    // it Primary for the message to say which index failed.
    d.Indexes[0].KeyFields[0] = 3;
    try {
        ValidateTableDefinition(d.Settings, d.Fields, d.IndexCount, d.Indexes, false,
                                {.TableName = "cursorname", .ProperTableName = "proper", .DatabaseName = "db"});
        FAIL();
    } catch (const EOSPRAXEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), OSPRAX_SEARCHCOLREQD);
        EXPECT_EQ(e.ErrorIndexName(), "Primary");
    }
    d = BaseDefinition();
    // Differs from the first field's name, ID, only in case, which makes it a duplicate.
    d.Fields[1].FieldName = "Id";
    try {
        ValidateTableDefinition(d.Settings, d.Fields, d.IndexCount, d.Indexes, false,
                                {.TableName = "cursorname", .ProperTableName = "proper", .DatabaseName = "db"});
        FAIL();
    } catch (const EOSPRAXEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), OSPRAX_INVALIDFIELDNAME);
        // Field name errors carry ProperTableName, whereas the key field error above carries
        // TableName. The context gives the two different values so that a mix-up is noticed.
        EXPECT_EQ(e.ErrorTableName(), "proper");
        EXPECT_EQ(e.ErrorDatabaseName(), "db");
    }
}

TEST(OSPRAXTableDefinitions, CompletesLayoutAndIndexes)
{
    TDefinition d = BaseDefinition();
    d.Fields[0].Length = 30;       // ignored for Int32
    d.Fields[1].FieldName = "  Name  ";
    d.Indexes[1].IndexName = " ByID ";
    // A non-unique key is 4 bytes longer, which the key size of 9 checked below depends on.
    d.Indexes[1].KeyUnique = false;
    d.Indexes[0].KeyUnique = false; // the primary index is always unique
    d.Indexes[31].KeyFields[0] = 3;
    ASSERT_EQ(Validate(d), 0);
    EXPECT_EQ(d.Fields[0].Length, 0);
    EXPECT_EQ(d.Fields[1].FieldName, "Name");
    // An offset points at the field's null flag, and the data follows it. ID starts at 25 and
    // takes 1 + 4 bytes, so Name starts at 30; Name takes 1 + 21, so Notes starts at 52.
    EXPECT_EQ(d.Fields[0].Offset, 25);
    EXPECT_EQ(d.Fields[1].Offset, 25 + 4 + 1);
    EXPECT_EQ(d.Fields[2].Offset, 30 + d.Fields[1].DataSize + 1);
    // Automatic primary key on the record ID.
    EXPECT_TRUE(d.Indexes[0].KeyUnique);
    // The test put no key field in slot 0, so validation chose the record ID itself. Its key size
    // of 5 is a null flag and a 4-byte number.
    EXPECT_EQ(d.Indexes[0].KeyFields[0], RecordIDFieldNum);
    EXPECT_EQ(d.Indexes[0].KeyFieldCount, 1);
    EXPECT_EQ(d.Indexes[0].KeySize, 5);
    EXPECT_EQ(d.Indexes[0].IndexName, "");
    // Non-unique secondary index on one Int32 field: 1 + 4 + 4.
    EXPECT_EQ(d.Indexes[1].IndexName, "ByID");
    EXPECT_EQ(d.Indexes[1].KeySize, 9);
    EXPECT_EQ(d.Indexes[1].KeyFieldCount, 1);
    // Only the key field of slot 31 was set by the test; the name and the settings checked here
    // are filled in by validation.
    EXPECT_EQ(d.Indexes[31].IndexName, "Sys Text");
    EXPECT_EQ(d.Indexes[31].KeySize, 68);
    EXPECT_EQ(d.Indexes[31].KeyCompressionType, 3);
    EXPECT_TRUE(d.Indexes[31].NoKeyStatistics);
    // Pseudo fields in a key.
    d = BaseDefinition();
    d.Indexes[1].KeyFields[0] = 2;
    // The record hash and record ID are not in Fields, yet their reserved numbers are valid in a
    // key and count as key fields.
    d.Indexes[1].KeyFields[1] = RecordHashFieldNum;
    d.Indexes[1].KeyFields[2] = RecordIDFieldNum;
    d.Indexes[1].KeyUnique = true;
    ASSERT_EQ(Validate(d), 0);
    // Name takes 21 bytes and a flag, the hash 17 and the record ID 5, which makes 44. The index
    // is unique, so the 4 extra bytes are not added.
    EXPECT_EQ(d.Indexes[1].KeySize, 21 + 1 + 17 + 5);
    EXPECT_EQ(d.Indexes[1].KeyFieldCount, 3);
}

TEST(OSPRAXTableDefinitions, SizesRoundUpToMultiplesOf8)
{
    // A value between two multiples goes up to the next one, 1017 to 1024, while an exact multiple
    // such as 1024 stays as it is.
    EXPECT_EQ(RoundUpToMultipleOf8(1017), 1024);
    EXPECT_EQ(RoundUpToMultipleOf8(1024), 1024);
    EXPECT_EQ(RoundUpToMultipleOf8(16385), 16392);
    EXPECT_EQ(RoundUpToMultipleOf8(60), 64);
    TDefinition d = BaseDefinition();
    d.Settings.IndexPageSize = RoundUpToMultipleOf8(1017);
    EXPECT_EQ(Validate(d), 0);
    // Rounding does not bring a size back into range: 16385 becomes 16392, which validation
    // refuses just as it does when given directly.
    d.Settings.IndexPageSize = RoundUpToMultipleOf8(16385);
    EXPECT_EQ(Validate(d), OSPRAX_INDEXLIMIT);
}

TEST(OSPRAXTableDefinitions, MaxPageSizeFitsTheLargestKey)
{
    struct TCase {
        uint16_t StringLength;
        bool Unique;
        int32_t PageSize;
    };
    // A string of length n takes n + 1 bytes and a null flag: n + 2 in a key, 4 more when not unique.
    const TCase cases[] = {{254, true, 4096}, {255, true, 8192}, {250, false, 4096}, {251, false, 8192},
                           {298, true, 8192}, {510, true, 8192}, {511, true, 16384}};
    // The steps lie at key sizes of 256 and 512. Length 254 unique gives 256 and a page of 4096,
    // and 255 gives 257 and 8192. Length 250 not unique is 250 + 2 + 4 = 256, again 4096. Length
    // 510 gives 512 and 8192, and 511 gives 513 and 16384.
    for (const TCase& c : cases) {
        TDefinition d = BaseDefinition();
        d.Fields[1].Length = c.StringLength;
        d.Indexes[1].KeyFields[0] = 2;
        d.Indexes[1].KeyUnique = c.Unique;
        EXPECT_EQ(GetMaxPageSize(d.Fields, d.IndexCount, d.Indexes), c.PageSize) << c.StringLength;
    }
    TDefinition d = BaseDefinition();
    // Slot 1 still holds ByID, but a count of 0 leaves it out. The result is 4096 although the
    // definition asks for pages of 1024, so small keys do not lead to a smaller answer.
    d.IndexCount = 0;
    EXPECT_EQ(GetMaxPageSize(d.Fields, d.IndexCount, d.Indexes), 4096);
}

TEST(OSPRAXTableDefinitions, StructureChangeComparisons)
{
    TDefinition d = BaseDefinition();
    // Validation fills in the data sizes and trims the names first, so the comparisons work on a
    // completed definition.
    ASSERT_EQ(Validate(d), 0);
    const TOSPRAXFieldDefinition old = d.Fields[0];
    struct TCase {
        const char* Name;
        std::function<void(TOSPRAXFieldDefinition&)> Change;
        bool Changed;
    };
    const TCase cases[] = {
        {"same", [](TOSPRAXFieldDefinition&) {}, false},
        {"name and description", [](TOSPRAXFieldDefinition& f) { f.FieldName = "X"; f.Description = "d"; }, false},
        {"to auto-increment", [](TOSPRAXFieldDefinition& f) { f.SubType = fstAutoInc; }, true},
        {"required", [](TOSPRAXFieldDefinition& f) { f.Required = true; }, true},
        {"data size", [](TOSPRAXFieldDefinition& f) { f.DataSize = 8; }, true},
        {"field number", [](TOSPRAXFieldDefinition& f) { f.FieldNum = 9; }, true},
    };
    for (const TCase& c : cases) {
        TOSPRAXFieldDefinition changed = old;
        c.Change(changed);
        EXPECT_EQ(FieldDefinitionChanged(old, changed), c.Changed) << c.Name;
    }
    TOSPRAXFieldDefinition autoInc = old;
    autoInc.SubType = fstAutoInc;
    // The comparison depends on direction, old definition first: turning a plain integer into an
    // auto-increment field is a change, the way back is not.
    EXPECT_FALSE(FieldDefinitionChanged(autoInc, old));

    TOSPRAXIndexDefinition existing = d.Indexes[1];
    // The existing index is passed with positions in its key and the new one with field numbers,
    // each beside its own field list. A caller must keep to this order and form; here ID has both
    // number 1 and position 1.
    MapIndexFieldNumbersToPositions(existing, d.Fields);
    EXPECT_FALSE(IndexDefinitionChanged(existing, d.Fields, d.Indexes[1], d.Fields));
    TOSPRAXIndexDefinition descending = d.Indexes[1];
    descending.KeyDescendingFields[0] = true;
    EXPECT_TRUE(IndexDefinitionChanged(existing, d.Fields, descending, d.Fields));
    TOSPRAXFieldDefinitions newFields = d.Fields;
    // The index itself is unchanged, but its key field now differs, and that alone makes the index
    // count as changed.
    newFields[0].Required = true;
    EXPECT_TRUE(IndexDefinitionChanged(existing, d.Fields, d.Indexes[1], newFields));
    TOSPRAXIndexDefinition unknown = d.Indexes[1];
    // No field has number 44. The comparison throws in that case and gives no answer, so callers
    // must pass key fields that exist.
    unknown.KeyFields[0] = 44;
    EXPECT_EQ(EngineErrorCode([&] { IndexDefinitionChanged(existing, d.Fields, unknown, d.Fields); }),
              OSPRAX_OUTOFRANGE);
}

TEST(OSPRAXTableDefinitions, MapsKeyFieldNumbersToPositions)
{
    TOSPRAXFieldDefinitions fields = {MakeField("A", fdtInteger), MakeField("B", fdtInteger)};
    // The numbers differ from the positions and run in the opposite order, so a mapping that
    // confused the two would fail.
    fields[0].FieldNum = 7;
    fields[1].FieldNum = 3;
    TOSPRAXIndexDefinition index;
    index.KeyFields[0] = 3;
    index.KeyFields[1] = RecordIDFieldNum;
    index.KeyFields[2] = 7;
    index.KeyFields[3] = 99;
    // Rewrites the key in place with 1-based positions: number 3 belongs to B, the second field,
    // and becomes 2, while 7 belongs to A and becomes 1. The record ID's reserved number and the
    // unknown 99 stay as they are, without an error.
    MapIndexFieldNumbersToPositions(index, fields);
    EXPECT_EQ(index.KeyFields[0], 2);
    EXPECT_EQ(index.KeyFields[1], RecordIDFieldNum);
    EXPECT_EQ(index.KeyFields[2], 1);
    EXPECT_EQ(index.KeyFields[3], 99);
}
