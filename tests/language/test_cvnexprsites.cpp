// The compiler's expression nodes as the virtual machine sees them while it makes instructions: the site an
// instruction reports at (the statement, for an expression that is a whole statement), the values known when the
// program is built (literals, classes, enumeration members), the parameter slot an argument is stored into, and the
// instruction classes the operator nodes pick and nest.
#include <gtest/gtest.h>

#include "platform/reflection.h"
#include "tests/language/vmfakenodes.h"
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

    TFakeReferenceNode toInternal(internalClass.get()), toExternal(externalClass.get()), toMember(&member),
        toOther(&other);
    TFakeConstantNode constant(TCVNValue(u"literal"));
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

// The operator nodes pick their classes by operation, type and locations, and an operand that is itself an operator
// expression becomes a nested instruction that fills its temporary.
TEST(CVNExprNodeSites, OperatorNodesPickAndNestTheirClasses)
{
    TTestContext context;
    // (l2 + g3) * l4 into local 1; the sum goes through temporary 6.
    auto sum = std::make_unique<TFakeBinaryNode>(eoADD);
    sum->ValueType = itInteger;
    sum->FTemporaryStackIndex = 6;
    sum->SetLeftExpr(OperandNode(2, ioLocal));
    sum->SetRightExpr(OperandNode(3, ioGlobal));
    TFakeBinaryNode product(eoMUL);
    product.ValueType = itInteger;
    product.ResultIndex = 1;
    product.SetLeftExpr(std::move(sum));
    product.SetRightExpr(OperandNode(4, ioLocal));
    EXPECT_EQ(product.GetInstructionClass(false)->FName, "TCVNLocalIntegerExprLocalMulLocalInstruction");
    const TCVNInstructionPtr instruction = product.CreateExprInstruction();
    context.Local(2).SetInteger(2);
    context.Global(3).SetInteger(5);
    context.Local(4).SetInteger(6);
    instruction->Execute(context);
    EXPECT_TRUE(SameValue(context.Local(1), I(42)));
    EXPECT_TRUE(SameValue(context.Local(6), I(7)));

    // div takes the operands' type: Integer by Double has no class.
    TFakeBinaryNode quotient(eoINTDIV);
    quotient.ValueType = itDouble;
    quotient.SetLeftExpr(OperandNode(2, ioLocal));
    quotient.SetRightExpr(OperandNode(3, ioLocal));
    static_cast<TFakeExprNode&>(*quotient.FLeftExpr).ValueType = itInteger;
    static_cast<TFakeExprNode&>(*quotient.FRightExpr).ValueType = itInteger;
    EXPECT_EQ(quotient.GetInstructionClass(false)->FName, "TCVNLocalIntegerLocalIntDivLocalInstruction");
    static_cast<TFakeExprNode&>(*quotient.FRightExpr).ValueType = itDouble;
    EXPECT_EQ(quotient.GetInstructionClass(false), nullptr);
    try {
        quotient.CreateExprInstruction();
        ADD_FAILURE() << "an instruction without a class was made";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Internal error: unknown instruction encountered");
    }

    // -x as an argument: the Param target of the frame being built.
    TFakeUnaryNode negative(eoNEG);
    negative.ValueType = itDouble;
    negative.FIsArgument = true;
    negative.SetRightExpr(OperandNode(2, ioGlobal));
    EXPECT_EQ(negative.GetInstructionClass(false)->FName, "TCVNParamDoubleNegativeGlobalInstruction");
}

// A comparison node looks its class up by the operands' common type (Double for Integer with Double, String for
// Char with String, else the left operand's), the other operators by their result type.
TEST(CVNExprNodeSites, ComparisonNodesPickTheOperandType)
{
    struct {
        uint8_t Operation, Result, Left, Right;
        const char* Name;
    } const cases[] = {
        {eoLT, itBoolean, itInteger, itDouble, "TCVNLocalDoubleLocalLessThanLocalInstruction"},
        {eoEQ, itBoolean, itChar, itString, "TCVNLocalStringLocalEqualLocalInstruction"},
        {eoGE, itBoolean, itDouble, itInteger, "TCVNLocalDoubleLocalGreaterEqualLocalInstruction"},
        {eoNE, itBoolean, itInteger, itVariant, "TCVNLocalIntegerLocalNotEqualLocalInstruction"},
        {eoEQ, itBoolean, itString, itChar, "TCVNLocalStringLocalEqualLocalInstruction"},
        {eoAND, itBoolean, itBoolean, itBoolean, "TCVNLocalBooleanLocalAndLocalInstruction"},
        {eoXOR, itInteger, itBoolean, itInteger, "TCVNLocalIntegerLocalExclOrLocalInstruction"},
        {eoSHL, itVariant, itInteger, itVariant, "TCVNLocalVariantLocalShiftLeftLocalInstruction"},
    };
    for (const auto& c : cases) {
        TFakeBinaryNode node{TCVNExprOperation(c.Operation)};
        node.ValueType = c.Result;
        node.ResultIndex = 1;
        auto left = OperandNode(2, ioLocal), right = OperandNode(3, ioLocal);
        left->ValueType = c.Left;
        right->ValueType = c.Right;
        node.SetLeftExpr(std::move(left));
        node.SetRightExpr(std::move(right));
        const TCVNInstructionClass* found = node.GetInstructionClass(false);
        EXPECT_EQ(found ? std::string(found->FName) : "nil", c.Name);
    }
    // An Integer that a Double comparison reads is rounded to a Double first.
    TTestContext context;
    TFakeBinaryNode node(eoEQ);
    node.ResultIndex = 1;
    auto left = OperandNode(2, ioLocal), right = OperandNode(3, ioLocal);
    left->ValueType = itInteger;
    right->ValueType = itDouble;
    node.SetLeftExpr(std::move(left));
    node.SetRightExpr(std::move(right));
    context.Local(2) = I((int64_t(1) << 53) + 1);
    context.Local(3) = D(double((int64_t(1) << 53)));
    node.CreateExprInstruction()->Execute(context);
    EXPECT_TRUE(SameValue(context.Local(1), B(true)));
}

} // namespace
