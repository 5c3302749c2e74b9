// Store, parameter-store and initialize instructions: every store type against every source type, sharing and
// release of strings and arrays, targets in the frame being built and behind references, and initialized arrays.
#include <gtest/gtest.h>

#include "tests/vm/vmsites.h"
#include "tests/vm/vmtesthelpers.h"
#include "vm/cvnstoreinstr.h"

using namespace vmtest;

namespace {

using vmtest::Tables;

// Runs the Local-from-Local store of AType with the source in local 3 and the target in local 5.
TCVNValue RunStore(uint8_t AType, const TCVNValue& ASource, const TCVNValue& ATarget = TCVNValue())
{
    TTestContext context;
    context.Local(3) = ASource;
    context.Local(5) = ATarget;
    TExprSite node;
    node.SourceIndex = 3;
    node.ResultIndex = 5;
    try {
        Tables().GetStoreInstruction(AType, ioLocal, ioLocal)->Create(&node)->Execute(context);
    } catch (const ECVNExecutionException&) {
        EXPECT_TRUE(SameValue(context.Local(5), ATarget)) << "the failing store changed its target";
        throw;
    }
    return context.Local(5);
}

std::vector<TCVNValue> Sources()
{
    return {TCVNValue(),
            TCVNValue(int64_t(7)),
            TCVNValue(2.5),
            TCVNValue(u"12"),
            TCVNValue(u"abc"),
            TCVNValue(u'A'),
            TCVNValue(true),
            TCVNValue(TCVNValueArray{TCVNValue(int64_t(1)), TCVNValue(u"x")}),
            TCVNValue(TCVNInstance{1, 1}),
            TCVNValue::ExtInstance(0x30),
            TCVNValue(FakeClass(1)),
            TCVNValue::ExtClass(0x40),
            TCVNValue(FakeMethod()),
            TCVNValue(FakeRoutine(1)),
            TCVNValue::ExtMethod(FakeExtMethod())};
}

// Every store type against every source type: conversions where the value record has them, the conversion error
// otherwise ("Value is undefined" for an Undefined source).
TEST(CVNStoreInstruction, EveryTypeAgainstEverySource)
{
    const std::vector<TCVNValue> sources = Sources();
    const auto only = [&](size_t AColumn) {
        std::vector<Expect> row(sources.size(), Conv());
        row[0] = Undef();
        row[AColumn] = Ok(sources[AColumn]);
        return row;
    };
    std::vector<Expect> variant;
    for (const TCVNValue& source : sources)
        variant.push_back(Ok(source));
    const Expect C = Conv(), U = Undef();
    const std::vector<std::pair<uint8_t, std::vector<Expect>>> rows = {
        {itInteger,
         {U, Ok(TCVNValue(int64_t(7))), C, Ok(TCVNValue(int64_t(12))), Ok(TCVNValue(int64_t(0))),
          Ok(TCVNValue(int64_t(65))), Ok(TCVNValue(int64_t(1))), C, C, C, C, C, C, C, C}},
        {itDouble,
         {U, Ok(TCVNValue(7.0)), Ok(TCVNValue(2.5)), Ok(TCVNValue(12.0)), Ok(TCVNValue(0.0)), C, C, C, C, C, C, C, C,
          C, C}},
        {itString,
         {U, Ok(TCVNValue(u"7")), Ok(TCVNValue(u"2.5")), Ok(TCVNValue(u"12")), Ok(TCVNValue(u"abc")),
          Ok(TCVNValue(u"A")), Ok(TCVNValue(u"True")), Ok(TCVNValue(u"[1, x]")), C, C, C, C, C, C, C}},
        {itChar, {U, Ok(TCVNValue(char16_t(7))), C, C, C, Ok(TCVNValue(u'A')), C, C, C, C, C, C, C, C, C}},
        {itBoolean,
         {U, Ok(TCVNValue(true)), C, Ok(TCVNValue(false)), Ok(TCVNValue(false)), C, Ok(TCVNValue(true)), C, C, C, C,
          C, C, C, C}},
        {itVariant, variant},
        {itArray, only(7)},
        {itInstance, only(8)},
        {itExtInstance, only(9)},
        {itClass, only(10)},
        {itExtClass, only(11)},
        {itMethod, only(12)},
        {itRoutine, only(13)},
    };
    for (const auto& [type, expected] : rows) {
        ASSERT_EQ(expected.size(), sources.size());
        for (size_t column = 0; column < sources.size(); ++column) {
            SCOPED_TRACE("type " + std::to_string(type) + ", source " + std::to_string(column));
            CheckOutcome([&] { return RunStore(type, sources[column]); }, expected[column]);
            // A failing store leaves its target as it was (RunStore checks).
            if (!expected[column].IsOk) {
                EXPECT_THROW(RunStore(type, sources[column], TCVNValue(u"kept")), ECVNExecutionException);
            }
        }
    }
}

TEST(CVNStoreInstruction, StringsAndArraysAreSharedAndReleased)
{
    TTestContext context;
    TExprSite node;
    node.SourceIndex = 3;
    node.ResultIndex = 5;
    const auto integerStore = Tables().GetStoreInstruction(itInteger, ioLocal, ioLocal)->Create(&node);
    const auto stringStore = Tables().GetStoreInstruction(itString, ioLocal, ioLocal)->Create(&node);
    const auto arrayStore = Tables().GetStoreInstruction(itArray, ioLocal, ioLocal)->Create(&node);

    // A String replaced by an Integer is released.
    const TCVNValue text(u"released");
    context.Local(5) = text;
    context.Local(3).SetInteger(4);
    EXPECT_EQ(text.GetSharedCount(), 2);
    integerStore->Execute(context);
    EXPECT_EQ(text.GetSharedCount(), 1);
    EXPECT_EQ(context.Local(5).GetAsInteger(), 4);

    // A String stored into a String shares the text and releases the old one.
    const TCVNValue old(u"old text");
    context.Local(5) = old;
    context.Local(3) = text;
    stringStore->Execute(context);
    EXPECT_EQ(old.GetSharedCount(), 1);
    EXPECT_EQ(text.GetSharedCount(), 3);
    EXPECT_EQ(context.Local(5).GetStringValue(), u"released");

    // Arrays share their elements: a write through the target is seen through the source.
    context.Local(3).SetArrayLength(3);
    arrayStore->Execute(context);
    context.Local(5).SetArrayValue(1, TCVNValue(u"through b"));
    EXPECT_EQ(context.Local(3).GetAsArray()[1].GetStringValue(), u"through b");
}

TEST(CVNStoreInstruction, ParameterStoresFillTheFrameBeingBuilt)
{
    TTestContext context;
    context.Local(2).SetDouble(1.25);
    context.Global(2).SetString(std::u16string_view(u"from global"));
    context.PushStackFrame(nullptr, 4, 2); // a call builds its frame; the caller's frame stays active

    // An argument's result is the parameter slot of its index.
    TExprSite argument;
    argument.ResultLocation = ioParam;
    argument.ArgumentIndex = argument.ResultIndex = 1;
    argument.SourceIndex = 2;
    Tables().GetStoreParameterInstruction(itDouble)->Create(&argument)->Execute(context);
    Tables().GetStoreInstruction(itString, ioParam, ioGlobal)->Create(&argument)->Execute(context);
    // Both wrote parameter 1 of the new frame; the caller's local 1 is untouched.
    EXPECT_EQ(context.Param(1).GetStringValue(), u"from global");
    EXPECT_TRUE(context.Local(1).IsUndefined());
    context.ActivateStackFrame();
    EXPECT_EQ(context.Local(1).GetStringValue(), u"from global");

    TExprSite other;
    other.ResultLocation = ioParam;
    other.ArgumentIndex = other.ResultIndex = 0;
    other.SourceIndex = 1;
    context.PushStackFrame(nullptr, 2, 1);
    Tables().GetStoreParameterInstruction(itString)->Create(&other)->Execute(context);
    EXPECT_EQ(context.Param(0).GetStringValue(), u"from global");
    ExpectError([&] { Tables().GetStoreParameterInstruction(itChar)->Create(&other)->Execute(context); },
                u"Value conversion error");
}

TEST(CVNStoreInstruction, ElementTargetFailsBeforeTheSourceIsRead)
{
    TTestContext context;
    context.Local(1).SetArrayLength(2);
    context.Local(2).SetInteger(5); // out of range

    auto target = std::make_unique<TExprSite>();
    auto element = ElementSite(OperandSite(1, ioLocal), OperandSite(2, ioLocal));
    TExprSite* elementSite = element.get();
    target->MakeReference = [elementSite] {
        return InstructionTables->GetElementReferenceInstruction(ioLocal, ioLocal)->CreateReference(elementSite);
    };
    TExprSite source;
    source.SourceIndex = 3; // Undefined: an Integer store of it would raise "Value is undefined"
    source.Operands[orTarget] = target.get();
    const auto store = Tables().GetStoreInstruction(itInteger, ioExpr, ioLocal)->Create(&source);
    ExpectError([&] { store->Execute(context); }, u"Index out of bounds (5)");
    // The element reference was the current instruction when it failed.
    EXPECT_NE(context.FInstruction, store.get());
    EXPECT_TRUE(context.Local(1).GetAsArray()[1].IsUndefined());

    context.Local(2).SetInteger(1);
    context.Local(3).SetString(std::u16string_view(u"12"));
    store->Execute(context);
    EXPECT_EQ(context.Local(1).GetAsArray()[1].GetAsInteger(), 12);
    EXPECT_EQ(context.FInstruction, store.get());
}

TEST(CVNInitializeInstruction, InitializedArraysAreTheContextsOwn)
{
    TExprSite constant;
    constant.Value = TCVNValue(TCVNValueArray{TCVNValue(int64_t(1)), TCVNValue(TCVNValueArray{TCVNValue(u"inner")})});
    constant.WriteIndex = 3;
    for (uint8_t type : {itArray, itVariant}) {
        const auto initialize = Tables().GetInitializeInstruction(type, ioGlobal)->CreateInitialize(&constant, true);
        const TCVNValue& compiled = static_cast<TCVNInitializeInstruction&>(*initialize).FSourceValue;
        TTestContext context;
        initialize->Execute(context);
        TCVNValue& slot = context.Global(3);
        slot.SetArrayValue(0, TCVNValue(int64_t(99)));
        pCVNValue inner = nullptr;
        slot.GetArrayValueRef(1, inner);
        inner->SetArrayValue(0, TCVNValue(u"changed"));
        EXPECT_EQ(compiled.GetAsArray()[0].GetAsInteger(), 1);
        EXPECT_EQ(compiled.GetAsArray()[1].GetAsArray()[0].GetStringValue(), u"inner");
        EXPECT_EQ(slot.GetAsArray()[1].GetAsArray()[0].GetStringValue(), u"changed");
    }
}

} // namespace
