// Data types: names, definitions, interval names, sizes and the attribute rules.
#include <gtest/gtest.h>

#include "hlv/sql/hlvtypes.h"

namespace hlv {

TEST(HLVTypes, NamesAndDefinitions)
{
    // Length and Scale go only into the definition; the name is looked up from the type and
    // subtype alone.
    struct TCase {
        int32_t DataType, SubType, Length, Scale;
        const char16_t* Name;
        const char16_t* Definition;
    };
    // A length or scale of 0 leaves out the parentheses: DECIMAL with scale 0 is plain, with scale
    // 4 it is DECIMAL(19,4). GUID ignores its length. An unknown subtype of type 1 is named
    // Unknown but still defined as VARCHAR(5), whereas an invalid interval subtype gives an empty
    // definition.
    const TCase cases[] = {
        {1, 0, 40, 0, u"VarChar", u"VARCHAR(40)"},
        {1, 0, 0, 0, u"VarChar", u"VARCHAR"},
        {1, 130, 2, 0, u"Char", u"CHAR(2)"},
        {1, 140, 38, 0, u"GUID", u"GUID"},
        {1, 7, 5, 0, u"Unknown", u"VARCHAR(5)"},
        {2, 0, 10, 0, u"VarByte", u"VARBYTE(10)"},
        {2, 130, 16, 0, u"Byte", u"BYTE(16)"},
        {2, 140, 16, 0, u"GUID", u"GUID"},
        {3, 0, 0, 0, u"BLOB", u"BLOB"},
        {3, 150, 0, 0, u"CLOB", u"CLOB"},
        {4, 0, 0, 0, u"Boolean", u"BOOLEAN"},
        {5, 0, 0, 0, u"SmallInt", u"SMALLINT"},
        {6, 0, 0, 0, u"Integer", u"INTEGER"},
        {7, 0, 0, 0, u"BigInt", u"BIGINT"},
        {8, 0, 0, 0, u"Float", u"FLOAT"},
        {9, 0, 0, 0, u"Decimal", u"DECIMAL"},
        {9, 0, 0, 4, u"Decimal", u"DECIMAL(19,4)"},
        {10, 0, 0, 0, u"Date", u"DATE"},
        {11, 0, 0, 0, u"Time", u"TIME"},
        {12, 0, 0, 0, u"Timestamp", u"TIMESTAMP"},
        {13, 6, 0, 0, u"Interval Year To Month", u"INTERVAL YEAR TO MONTH"},
        {13, 3, 0, 0, u"Unknown", u""},
        {14, 96, 0, 0, u"Interval Hour To Minute", u"INTERVAL HOUR TO MINUTE"},
        {14, 248, 0, 0, u"Interval Day To MSecond", u"INTERVAL DAY TO MSECOND"},
        {14, 40, 0, 0, u"Unknown", u""},
        {15, 0, 0, 0, u"Unknown", u""},
        {0, 0, 0, 0, u"Unknown", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetDataTypeName(c.DataType, c.SubType), c.Name) << c.DataType << "/" << c.SubType;
        EXPECT_EQ(GetDataTypeDefinition(c.DataType, c.SubType, c.Length, c.Scale), c.Definition)
            << c.DataType << "/" << c.SubType;
    }
    // Day-time subtypes are bit sets with one bit per field: 128 to 16 are day, hour, minute and
    // second, and 248 adds 8 for milliseconds. So 96 = 64 + 32 is hour to minute, and 40 = 32 + 8
    // is invalid because it skips the seconds.
    EXPECT_EQ(GetIntervalTypeName(14, 240), u"DAY TO SECOND");
    EXPECT_EQ(GetIntervalTypeName(13, 4), u"YEAR");
    EXPECT_EQ(GetIntervalTypeName(6, 0), u"");
    // Exactly the 15 contiguous runs of day-time fields are valid.
    int valid = 0;
    // Five fields give 5 + 4 + 3 + 2 + 1 = 15 runs. The loop goes below 0 and past 255 so that
    // values outside the bit set must be refused too.
    for (int32_t subType = -1; subType < 300; ++subType)
        valid += IsValidSubType(14, subType) ? 1 : 0;
    EXPECT_EQ(valid, 15);
    // The first argument selects the width of a character: 10 characters take 20 bytes with 1, and
    // 10 bytes with 0.
    EXPECT_EQ(GetDataTypeSize(1, 1, 10), 20);
    EXPECT_EQ(GetDataTypeSize(0, 1, 10), 10);
    EXPECT_EQ(GetDataTypeSize(1, 13, 0), 4);
    EXPECT_EQ(GetDataTypeSize(1, 14, 0), 8);
    // An unknown type has size 0 and raises no error.
    EXPECT_EQ(GetDataTypeSize(1, 99, 0), 0);
}

TEST(HLVTypes, AttributeRules)
{
    // These variables are passed through call after call, so each step starts from what the one
    // before left. Reordering the steps changes the results.
    int32_t dataType = 1, collation = 1033, scale = 0, size = 24, length = 10, subType = 0;
    // VarChar to Integer drops the collation and sets size 4; back to VarChar keeps subtype 0 and collation 0.
    AssignDataType(1, 6, dataType, collation, scale, size, length, subType);
    EXPECT_EQ(collation, 0);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(length, 0);
    AssignDataType(1, 1, dataType, collation, scale, size, length, subType);
    EXPECT_EQ(subType, 0);
    EXPECT_EQ(scale, 0);
    EXPECT_EQ(collation, 0);
    // A CHAR changed to BYTE stays fixed-length; a BLOB keeps only the CLOB subtype.
    subType = 130;
    collation = 1033;
    AssignDataType(1, 2, dataType, collation, scale, size, length, subType);
    EXPECT_EQ(subType, 130);
    EXPECT_EQ(collation, 0);
    // The fixed-length subtype 130 left by the step before has no meaning for a BLOB and is
    // dropped to 0.
    AssignDataType(1, 3, dataType, collation, scale, size, length, subType);
    EXPECT_EQ(subType, 0);
    subType = 150;
    collation = 1033;
    AssignDataType(1, 3, dataType, collation, scale, size, length, subType);
    EXPECT_EQ(subType, 150);
    EXPECT_EQ(collation, 1033);
    subType = 240;
    // 240 is a valid day-time subtype, so the change to type 14 keeps it.
    AssignDataType(1, 14, dataType, collation, scale, size, length, subType);
    EXPECT_EQ(subType, 240);
    EXPECT_EQ(size, 8);
    AssignDataType(1, 99, dataType, collation, scale, size, length, subType);
    EXPECT_EQ(dataType, 99);
    EXPECT_EQ(subType, 240); // unknown codes change nothing else

    // GUID subtypes fix length and size; an invalid subtype changes nothing; other types get 0.
    dataType = 1;
    subType = 0;
    AssignSubType(1, 1, 140, collation, scale, size, length, subType);
    EXPECT_EQ(length, 38);
    // A GUID held as text has 38 characters of 2 bytes each, 76 in all; as bytes it needs 16.
    EXPECT_EQ(size, 76);
    AssignSubType(1, 2, 140, collation, scale, size, length, subType);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(size, 16);
    AssignSubType(1, 1, 7, collation, scale, size, length, subType);
    // Subtype 7 is refused for type 1, so the 140 of the call before remains.
    EXPECT_EQ(subType, 140);
    AssignSubType(1, 6, 130, collation, scale, size, length, subType);
    EXPECT_EQ(subType, 0);
    collation = 1033;
    subType = 150;
    // Turning a CLOB back into a plain BLOB also clears the collation.
    AssignSubType(1, 3, 0, collation, scale, size, length, subType);
    EXPECT_EQ(collation, 0);

    // Lengths and the length prefix.
    AssignLength(1, 1, 0, true, size, length, 10);
    // 10 characters of 2 bytes plus a 2-byte prefix make 22. With the flag false the prefix takes
    // 4 bytes, giving 24.
    EXPECT_EQ(size, 22);
    AssignLength(1, 1, 0, false, size, length, 10);
    EXPECT_EQ(size, 24);
    AssignLength(1, 1, 130, true, size, length, 10);
    // A fixed-length CHAR has no prefix, so the flag makes no difference to its 20 bytes.
    EXPECT_EQ(size, 20);
    AssignLength(0, 2, 0, false, size, length, 10);
    // A VARBYTE counts single bytes: 10 plus the 4-byte prefix.
    EXPECT_EQ(size, 14);
    AssignLength(1, 3, 150, false, size, length, 10);
    EXPECT_EQ(size, 20);
    size = 8;
    // A BIGINT has no length: the 10 is ignored, the length becomes 0 and the size is left as it
    // was.
    AssignLength(1, 7, 0, false, size, length, 10);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(size, 8);

    scale = 2;
    // A scale of 5 is refused and the old value stays; 4 is accepted. A type without a scale
    // resets it to 0.
    AssignScale(9, 0, 5, scale);
    EXPECT_EQ(scale, 2);
    AssignScale(9, 0, 4, scale);
    EXPECT_EQ(scale, 4);
    AssignScale(6, 0, 3, scale);
    EXPECT_EQ(scale, 0);
    AssignCollation(3, 0, 1033, collation);
    EXPECT_EQ(collation, 0);
    AssignCollation(3, 150, 1033, collation);
    EXPECT_EQ(collation, 1033);
}

} // namespace hlv
