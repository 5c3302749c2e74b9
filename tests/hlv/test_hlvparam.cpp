// Parameters: look-up by name, the declared length, the stream form with its byte example, the output-parameter
// form and the type attributes restored by a load.
#include <gtest/gtest.h>

#include <vector>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstream.h"
#include "hlv/sql/hlvparam.h"

namespace hlv {

namespace {

std::vector<uint8_t> StreamBytes(THLVMemoryStream& AStream)
{
    return std::vector<uint8_t>(AStream.Memory(), AStream.Memory() + AStream.GetSize());
}

THLVParamValue& AddParam(THLVParamValues& AList, const char16_t* AName, int32_t AParamType, int32_t AValue)
{
    THLVParamValue& param = AList.CreateNew();
    param.SetName(AName);
    param.SetParamType(AParamType);
    param.SetDataType(HLV_TYPE_INTEGER);
    param.SetAsInteger(AValue);
    return param;
}

} // namespace

TEST(HLVParam, FindByNameAndErrors)
{
    THLVParamValues list(HLV_CHARSET_UNICODE);
    AddParam(list, u"Amount", HLV_PARAM_INPUT, 1);
    EXPECT_EQ(list.FindByName(u"AMOUNT").Name(), u"Amount");
    try {
        list.FindByName(u"x");
        FAIL() << "no error";
    } catch (const EHLVException& e) {
        EXPECT_EQ(e.ErrorCode(), HLV_ERROR_DOES_NOT_EXIST);
        EXPECT_EQ(e.ErrorMsg(), u"The parameter x does not exist");
    }
    // A parameter holds text to its declared length and names itself in the error.
    THLVParamValue& text = list.CreateNew();
    text.SetName(u"code");
    text.SetDataType(HLV_TYPE_CHAR);
    text.SetLength(5);
    text.SetAsString(u"abcde");
    try {
        text.SetAsString(u"abcdef");
        FAIL() << "no error";
    } catch (const EHLVException& e) {
        EXPECT_EQ(e.ErrorCode(), HLV_ERROR_VALUE);
        EXPECT_EQ(e.ErrorMsg(), u"An error occurred with the parameter code (The value abcdef would result in truncation)");
    }
    list.RemoveAll();
    EXPECT_EQ(list.Count(), 0);
}

TEST(HLVParam, StreamFormWithTypeInformation)
{
    THLVParamValues list(HLV_CHARSET_UNICODE);
    AddParam(list, u"n", HLV_PARAM_OUTPUT, 42);
    THLVMemoryStream stream(HLV_CHARSET_UNICODE);
    list.Save(stream);
    const std::vector<uint8_t> expected = {
        0x01, 0x00, 0x00, 0x00, // count
        0x02, 0x00, 0x00, 0x00, // OUT
        0x01, 0x00, 0x00, 0x00, 0x6E, 0x00, // "n"
        0x06, 0x00, 0x00, 0x00, // Integer
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00,                   // not NULL
        0x2A, 0x00, 0x00, 0x00, // 42
    };
    EXPECT_EQ(StreamBytes(stream), expected);

    // A load into an empty list creates the parameters with their type attributes.
    THLVParamValues loaded(HLV_CHARSET_UNICODE);
    stream.SetPosition(0);
    loaded.Load(stream);
    ASSERT_EQ(loaded.Count(), 1);
    EXPECT_EQ(loaded.Param(0)->Name(), u"n");
    EXPECT_EQ(loaded.Param(0)->ParamType(), HLV_PARAM_OUTPUT);
    EXPECT_EQ(loaded.Param(0)->AsInteger(), 42);

    // A declared length that no store can hold is refused before anything is allocated.
    std::vector<uint8_t> damaged = expected;
    damaged[24] = 0xFF;
    damaged[25] = 0x7F; // Length 0x7FFF0000
    THLVMemoryStream damagedStream(HLV_CHARSET_UNICODE);
    damagedStream.Write(damaged.data(), static_cast<int64_t>(damaged.size()));
    damagedStream.SetPosition(0);
    THLVParamValues refused(HLV_CHARSET_UNICODE);
    EXPECT_THROW(refused.Load(damagedStream), Exception);

    // A Decimal of scale 2 keeps its scale: assigned Decimals round to 2 places.
    THLVParamValues decimals(HLV_CHARSET_ANSI);
    THLVParamValue& amount = decimals.CreateNew();
    amount.SetName(u"amount");
    amount.SetDataType(HLV_TYPE_DECIMAL);
    amount.SetScale(2);
    THLVMemoryStream ansi(HLV_CHARSET_ANSI);
    decimals.Save(ansi);
    ansi.SetPosition(0);
    THLVParamValues decimalsLoaded(HLV_CHARSET_ANSI);
    decimalsLoaded.Load(ansi);
    THLVParamValue& restored = decimalsLoaded.FindByName(u"amount");
    EXPECT_TRUE(restored.Null());
    restored.SetAsCurrency(Currency(12345)); // 1.2345
    EXPECT_EQ(restored.AsString(), u"1.23");
}

TEST(HLVParam, OutputParametersOnly)
{
    THLVParamValues list(HLV_CHARSET_UNICODE);
    AddParam(list, u"a", HLV_PARAM_INPUT, 1);
    AddParam(list, u"b", HLV_PARAM_OUTPUT, 2);
    AddParam(list, u"c", HLV_PARAM_INPUT_OUTPUT, 3);
    AddParam(list, u"d", HLV_PARAM_INPUT, 4);
    AddParam(list, u"e", HLV_PARAM_RESULT, 5);
    THLVMemoryStream stream(HLV_CHARSET_UNICODE);
    list.SaveOutputParams(stream);
    // The values of b, c and e: NULL marker and Int32 each, no count.
    const std::vector<uint8_t> expected = {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00,
                                           0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
    EXPECT_EQ(StreamBytes(stream), expected);

    // The reader holds the same parameters in the same order; its input parameters keep their values.
    THLVParamValues reader(HLV_CHARSET_UNICODE);
    for (const char16_t* name : {u"a", u"b", u"c", u"d", u"e"})
        AddParam(reader, name, list.FindByName(name).ParamType(), 0);
    stream.SetPosition(0);
    reader.LoadOutputParams(stream);
    std::vector<int32_t> values;
    for (int32_t i = 0; i < reader.Count(); ++i)
        values.push_back(reader.Param(i)->AsInteger());
    EXPECT_EQ(values, (std::vector<int32_t>{0, 2, 3, 0, 5}));

    // A referencing list leaves the parameters to their owner.
    THLVReferencedParamValues references(HLV_CHARSET_UNICODE);
    references.Add(list.Param(1));
    references.RemoveAll();
    EXPECT_EQ(references.Count(), 1);
    EXPECT_EQ(references.FindByName(u"b").AsInteger(), 2);
}

} // namespace hlv
