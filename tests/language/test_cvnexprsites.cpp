// The compiler's expression nodes as the virtual machine sees them while it makes instructions: the site an
// instruction reports at (the statement, for an expression that is a whole statement), the values known when the
// program is built (literals, classes, enumeration members), and the parameter slot an argument is stored into.
#include <gtest/gtest.h>

#include "language/syntax/cvndeclnode.h"
#include "language/syntax/cvnexprnode.h"
#include "platform/reflection.h"
#include "tests/vm/vmsites.h"
#include "tests/vm/vmtesthelpers.h"
#include "vm/cvnexternalvalue.h"
#include "vm/cvnstoreinstr.h"

using namespace vmtest;

namespace {

// An expression node that answers only what the compiler's base node answers.
class TPlainNode : public TCVNExprNode {
public:
    TPlainNode() : TCVNExprNode(nullptr) {}
};

// A literal: its compile-time value, its own slot (write index) and the slot it initializes (result index).
class TSlotConstantNode : public TCVNConstantExprNode {
public:
    explicit TSlotConstantNode(TCVNValue AValue) : TCVNConstantExprNode(nullptr), Value(std::move(AValue)) {}

    int32_t GetResultStackIndex() const override { return ResultIndex; }
    int32_t GetWriteStackIndex() const override { return WriteIndex; }
    void Evaluate(TCVNExecutionContextBase*, TCVNValue& AValue) override { AValue = Value; }

    TCVNValue Value;
    int32_t ResultIndex = -1;
    int32_t WriteIndex = -1;
};

// A reference to a declaration (class, enumeration member, anything) with the slot it initializes.
class TSlotReferenceNode : public TCVNReferenceExprNode {
public:
    explicit TSlotReferenceNode(TCVNDeclarationNode* ADeclaration) : TCVNReferenceExprNode(nullptr)
    {
        FDeclaration = ADeclaration;
    }
    int32_t GetResultStackIndex() const override { return ResultIndex; }

    int32_t ResultIndex = -1;
};

TEST(CVNExprNodeSites, StatementStoresReportAtTheStatement)
{
    TCVNStatementNode statement(nullptr);
    TPlainNode whole, nested;
    whole.FUpper = &statement;
    nested.FUpper = &whole;
    const auto first = Tables().GetStoreInstruction(itInteger, ioLocal, ioLocal)->Create(&whole);
    const auto second = Tables().GetStoreInstruction(itInteger, ioLocal, ioLocal)->Create(&nested);
    EXPECT_EQ(first->FSite, &statement);
    EXPECT_EQ(statement.FInstruction, first.get());
    EXPECT_EQ(second->FSite, &nested);
    EXPECT_EQ(nested.FInstruction, second.get());
}

TEST(CVNExprNodeSites, CompileTimeValues)
{
    auto internalClass = std::make_unique<TCVNClassTypeDeclarationNode>(nullptr, dtNormal);
    auto externalClass = std::make_unique<TCVNClassTypeDeclarationNode>(nullptr, dtExternal);
    // An external class bound in process: its constant is the live-object handle of the native class.
    struct TLocalNative : TNativeObject {};
    TNativeReflection reflection;
    const TNativeClassType& nativeClass = reflection.DefineClass<TLocalNative>(u"TLocalNative", nullptr);
    externalClass->FExternalTypeData = reinterpret_cast<intptr_t>(&nativeClass);
    TCVNEnumeratedTypeMemberDeclarationNode member(nullptr);
    member.FMemberIndex = 3;
    TCVNDeclarationNode other(nullptr);

    TSlotReferenceNode toInternal(internalClass.get()), toExternal(externalClass.get()), toMember(&member),
        toOther(&other);
    TSlotConstantNode constant(TCVNValue(u"literal"));
    EXPECT_EQ(TCVNInitializeInstruction::CompileTimeValue(&toInternal).GetAsClass(),
              static_cast<TCVNClassInfo*>(internalClass.get()));
    EXPECT_EQ(LiveClassOf(TCVNInitializeInstruction::CompileTimeValue(&toExternal)), &nativeClass);
    EXPECT_EQ(TCVNInitializeInstruction::CompileTimeValue(&toMember).GetAsInteger(), 3);
    EXPECT_EQ(TCVNInitializeInstruction::CompileTimeValue(&constant).GetStringValue(), u"literal");
    EXPECT_TRUE(TCVNInitializeInstruction::CompileTimeValue(&toOther).IsUndefined());

    // An Undefined compile-time value fails every typed initializer and is copied by the Variant one.
    TTestContext context;
    toOther.ResultIndex = 4;
    context.Global(4).SetInteger(9);
    ExpectError([&] { Tables().GetInitializeInstruction(itInteger, ioGlobal)->CreateInitialize(&toOther, false)->Execute(context); },
                u"Value is undefined");
    EXPECT_EQ(context.Global(4).GetAsInteger(), 9);
    Tables().GetInitializeInstruction(itVariant, ioGlobal)->CreateInitialize(&toOther, false)->Execute(context);
    EXPECT_TRUE(context.Global(4).IsUndefined());

    // A constant expression fills its own slot; an initializer the slot of what it initializes.
    constant.WriteIndex = 6;
    constant.ResultIndex = 7;
    Tables().GetInitializeInstruction(itString, ioGlobal)->CreateInitialize(&constant, true)->Execute(context);
    Tables().GetInitializeInstruction(itString, ioLocal)->CreateInitialize(&constant, false)->Execute(context);
    EXPECT_EQ(context.Global(6).GetStringValue(), u"literal");
    EXPECT_TRUE(context.Global(7).IsUndefined());
    EXPECT_EQ(context.Local(7).GetStringValue(), u"literal");
}

TEST(CVNExprNodeSites, ArgumentsGoToTheParameterSlotOfTheirIndex)
{
    TPlainNode argument;
    argument.FIsArgument = true;
    argument.FArgumentIndex = 1;
    EXPECT_EQ(argument.GetResultLocation(), ioParam);
    EXPECT_EQ(argument.GetResultStackIndex(), 1);
    EXPECT_EQ(argument.GetArgumentIndex(), 1);
}

} // namespace
