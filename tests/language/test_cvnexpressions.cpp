// Tests of the compiler's expressions on real programs: operator typing and its errors, folding, literal constants
// and their shared global slots, name resolution with the automatic Self and default properties, the instruction
// classes the selection tables give, runs in the virtual machine, and the JavaScript under node.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/cvnstring.h"
#include "language/syntax/cvnexprnode.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/syntax/cvnsectiondecl.h"
#include "language/syntax/cvntyperef.h"
#include "tests/language/unitkit.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvninstrtables.h"
#include "vm/cvnprograminstr.h"

using unitkit::NodeAvailable;
using unitkit::RunNode;
using unitkit::TNodeRun;
using unitkit::U8;

namespace {

// "Type text" of an expression: its type name, and the folded constant's text (or "-" when it is not constant).
std::string DescribeExpr(TCVNExprNode* AExpr)
{
    // An expression without a type is described as "none". For example, the folded Six + 1 gives
    // "Integer 7", while i + 1.5 gives "Double -".
    const TCVNTypeDeclarationNode* type = AExpr->GetTypeDeclaration();
    std::string text = type ? U8(type->FIdentifier) : std::string("none");
    // An element access on an object is seen as a chain: the element's qualifier is the inserted
    // default property, whose own qualifier is the object's name. So o[1] is described as "default
    // property of o", whether or not such a property was found.
    if (auto* element = dynamic_cast<TCVNElementExprNode*>(AExpr)) {
        auto* property = dynamic_cast<TCVNDefaultPropertyReferenceNode*>(element->FQualifierExpr.get());
        auto* object = property ? dynamic_cast<TCVNReferenceExprNode*>(property->FQualifierExpr.get()) : nullptr;
        if (object)
            return "default property of " + U8(object->FIdentifier);
    }
    // Only a constant node has text to show. A name that refers to a constant stays a reference,
    // so it is described with "-" although its value is known.
    auto* constant = dynamic_cast<TCVNConstantExprNode*>(AExpr);
    return text + " " + (constant ? U8(constant->GetText()) : std::string("-"));
}

// What each checked assignment source and Log expression looked like after its check (a failed compilation frees
// the tree).
inline std::vector<std::string> Checked;

// ---- Kit: global variables, an assignment, a recording call ---------------------------------------------------------

// target := source, checked and rewritten as an assignment is; its instruction is the source's.
class TTestAssign : public TCVNStatementNode {
public:
    using TCVNStatementNode::TCVNStatementNode;
    // The parts are read in source order. The target and source flags and the upper links are set
    // here, so they are in place before Check looks at either side.
    void Build(TCVNNodeBuilder& ABuilder) override
    {
        TCVNNode::Build(ABuilder);
        Target = ABuilder.BuildQualified(FResolver);
        Target->FUpper = this;
        Target->FIsTarget = true;
        // The assignment sign is expected as two separate characters, a colon and an equals sign.
        ABuilder.ExpectChar(u':');
        ABuilder.ExpectChar(u'=');
        Source = ABuilder.BuildExpression(FResolver);
        Source->FUpper = this;
        Source->FIsSource = true;
    }
    TCVNExprNode* GetAssignTarget() const override { return Target.get(); }
    // The target goes first because the source is checked against the target's final type.
    // TransformExpr takes the node and may hand back another one, so FUpper is set again after
    // each call. The description is taken last and therefore shows the folded source, even when a
    // check has reported an error.
    void Check() override
    {
        Target->Check();
        Target = TransformExpr(std::move(Target), true, false);
        Target->FUpper = this;
        Source->Check();
        Source = TransformExpr(std::move(Source));
        Source->FUpper = this;
        Source->CheckAssignCompatible(Target->GetTypeDeclaration());
        Checked.push_back(DescribeExpr(Source.get()));
    }
    std::unique_ptr<TCVNInstruction> CreateInstruction() override { return Source->CreateExprInstruction(false); }

    TCVNExprNodePtr Target;
    TCVNExprNodePtr Source;
};

// Instructions have no way back to the test that started them, so the values are gathered in this
// shared list. TExprApp::Run empties it before each run.
inline std::vector<TCVNValue> LoggedValues;

// Runs the expression's instruction (when it computes into a slot of its own) and logs the value it left.
class TLogInstruction : public TCVNInstructions {
public:
    TLogInstruction(TCVNNode* ANode, TCVNExprNode* AExpr) : TCVNInstructions(ANode), FExpr(AExpr) {}
    // The inner instruction must run first, since it fills the slot that is read next. The
    // expression says whether that slot is a global or lies in the active frame; the same index in
    // the wrong one would give another value.
    void Execute(TCVNExecutionContextBase& AContext) const override
    {
        for (const TCVNInstructionPtr& instruction : FInstructions)
            instruction->Execute(AContext);
        const int32_t index = FExpr->GetReadStackIndex();
        const bool global = FExpr->GetReadLocation() == ioGlobal;
        LoggedValues.push_back(global ? AContext.FGlobals[index] : AContext.FActiveFrame[index]);
    }

private:
    // Not owned: it belongs to the TTestLog node, so the syntax tree has to live as long as the
    // emitted program is run.
    TCVNExprNode* FExpr;
};

// Log(expression) logs the value at run time; Js(expression) is only checked (the node itself is not folded), for
// the JavaScript tests.
class TTestLog : public TCVNStatementNode {
public:
    using TCVNStatementNode::TCVNStatementNode;
    void Build(TCVNNodeBuilder& ABuilder) override
    {
        TCVNNode::Build(ABuilder);
        // The word is looked at before NextToken moves past it. Log switches folding on and
        // another name, such as Js, switches it off.
        Fold = ABuilder.IsKeyword(u"Log");
        ABuilder.NextToken();
        ABuilder.ExpectChar(u'(');
        Expr = ABuilder.BuildExpression(FResolver);
        Expr->FUpper = this;
        ABuilder.ExpectChar(u')');
    }
    // Without folding, an expression like 1 + 2 keeps its operation node, so the JavaScript tests
    // see the operation and not the finished 3.
    void Check() override
    {
        Expr->Check();
        if (Fold)
            Expr = TransformExpr(std::move(Expr));
        Expr->FUpper = this;
        Checked.push_back(DescribeExpr(Expr.get()));
    }
    std::unique_ptr<TCVNInstruction> CreateInstruction() override
    {
        auto log = std::make_unique<TLogInstruction>(this, Expr.get());
        // An expression that already has a slot, such as a variable, needs nothing computed. The
        // instruction list then stays empty and Execute only reads the slot.
        if (Expr->NeedsTemporary())
            log->Add(Expr->CreateExprInstruction(false));
        return log;
    }

    bool Fold = true;
    TCVNExprNodePtr Expr;
};

// A small compiler set-up whose assignment and call statements are made by the test nodes above.
// Checked is emptied on construction, so descriptions from an earlier app do not mix with those of
// the new one.
struct TExprApp : unitkit::TCompiledApp {
    TExprApp()
    {
        Checked.clear();
        Classes.UseCompilerReferences();
        TCVNCompilerClasses& classes = CVNCompilerClasses();
        classes.Nodes.Assign = [](TCVNNode* AResolver, TCVNStatementNode* AUpper) -> TCVNStatementNodePtr {
            return std::make_unique<TTestAssign>(AResolver, AUpper);
        };
        classes.Nodes.Call = [](TCVNNode* AResolver, TCVNStatementNode* AUpper) -> TCVNStatementNodePtr {
            return std::make_unique<TTestLog>(AResolver, AUpper);
        };
    }
    // The program with the variables below, AConstants in its const section and ABody as its statements.
    bool Compile(const std::u16string& ABody, const std::u16string& AConstants = u"")
    {
        Project((u"project Shop;\nconst\n  Six = 2 * 3;\n" + AConstants +
                 u"type\n  TFoo = class;\nvar\n  i: Integer;\n  j: Integer;\n  d: Double;\n  s: String;\n  c: Char;\n"
                 u"  b: Boolean;\n  t: DateTime;\n  u: DateTime;\n  v: Variant;\n  o: TFoo;\n  a: array of Integer;\n"
                 u"begin\n" +
                 ABody + u"\nend.")
                    .c_str());
        return App->Compile(false);
    }
    TCVNStatementNode* Statement(int32_t AIndex) const
    {
        return ProgramNode()->FProgramBlock->GetStatementNode(AIndex);
    }
    TCVNExprNode* Source(int32_t AIndex) const
    {
        // The factories above make two kinds of statement, so one that is not an assignment is
        // taken as a TTestLog without a further test. Another kind of statement in a test body
        // would break this.
        if (auto* assign = dynamic_cast<TTestAssign*>(Statement(AIndex)))
            return assign->Source.get();
        return static_cast<TTestLog*>(Statement(AIndex))->Expr.get();
    }
    // Messages without the unit name: "line:column text" each.
    std::string Errors() const
    {
        // Builds one line for each message, in the order reported. An empty text therefore means
        // that there was nothing beyond hints.
        std::string text;
        for (int32_t i = 0; i < App->MessageCount(); ++i)
            if (App->Message(i)->MessageType() != cmtHint) // (unused globals are hinted at)
                text += std::to_string(App->Message(i)->Line()) + ":" + std::to_string(App->Message(i)->Column()) + " " +
                    U8(App->Message(i)->MessageText()) + "\n";
        return text;
    }
    // Runs the program and answers the values its Log statements logged.
    std::vector<TCVNValue> Run()
    {
        // Needs a successful Compile first, since Emit works on the checked tree. The values are
        // returned as a copy, so a later run that empties the list does not touch them.
        LoggedValues.clear();
        TCVNProgramInstructions* program = Emit();
        TCVNExecutionContext context(App.get());
        context.SetProgramInstructions(program);
        EXPECT_TRUE(context.Initialize());
        EXPECT_TRUE(context.Execute());
        EXPECT_TRUE(context.Finalize());
        return LoggedValues;
    }
};

std::string ValueText(const TCVNValue& AValue)
{
    // Undefined values get a word of their own before the value is asked for its string.
    if (AValue.IsUndefined())
        return "undefined";
    return U8(AValue.GetAsString());
}

} // namespace

// ---- Operator typing and folding ------------------------------------------------------------------------------------

TEST(CVNExpressions, OperatorTypingFoldingAndErrors)
{
    // Some folded results worth knowing: a shift count wraps at 64, so 1 shl 65 is 1 shl 1 = 2.
    // Division cuts toward zero, so -7 div 2 is -3 and -7 mod 2 is -1. The largest integer plus 1
    // wraps to the smallest. Division by zero is left unfolded and gives no message. The type of
    // not v follows the target, Boolean for b and Variant for v.
    struct TCase {
        const char16_t* Statement;
        const char* Expected; // type and folded text of the source
        const char* Errors;
    } cases[] = {
        {u"s := 'a' + 'b'", "String 'ab'", ""},
        {u"d := i + 1.5", "Double -", ""},
        {u"d := 1 + 1.5", "Double 2.5", ""},
        {u"i := t - u", "Integer -", ""},
        {u"t := t + 1", "DateTime -", ""},
        {u"i := 1 shl 65", "Integer 2", ""},
        {u"i := -7 div 2", "Integer -3", ""},
        {u"i := -7 mod 2", "Integer -1", ""},
        {u"i := 1 div 0", "Integer -", ""},
        {u"i := 1 mod 0", "Integer -", ""},
        {u"d := 1 / 0", "Double -", ""},
        {u"i := Six + 1", "Integer 7", ""},
        {u"b := 1 < 1.5", "Boolean true", ""},
        {u"b := 'a' = 'ab'", "Boolean false", ""},
        {u"b := not v", "Boolean -", ""},
        {u"v := not v", "Variant -", ""},
        {u"i := not 5", "Integer -6", ""},
        {u"b := (1 = 1) and not (2 > 3)", "Boolean true", ""},
        {u"i := 6 xor 3", "Integer 5", ""},
        {u"s := 'x' + c", "String -", ""},
        {u"i := 9223372036854775807 + 1", "Integer -9223372036854775808", ""},
        // A type written like a call casts its argument.
        {u"d := Double(1)", "Double 1", ""},
        {u"i := Integer(c)", "Integer -", ""},
        {u"i := Integer(TRUE)", "Integer 1", ""},
        {u"c := Char(65)", "Char 'A'", ""},
        {u"b := nil = nil", "none -",
         "19:12 Invalid expression type found, expected variant, array, class instance, external class instance, "
         "class type, external class type, method, external method, or function/procedure\n"
         "19:6 Invalid expression type found, expected boolean or variant\n"},
        {u"b := o = nil", "Boolean -", ""},
        {u"s := s - 'a'", "none -",
         "19:6 Invalid expression type found, expected integer, double, date/time, or variant\n"
         "19:6 Invalid expression type found, expected string, character, or variant\n"},
        {u"i := i + 'a'", "Integer -",
         "19:10 Invalid expression type found, expected integer, double, date/time, or variant\n"},
        {u"b := o is b", "Boolean -", "19:11 Invalid expression type found, expected variant or class type\n"},
    };
    // Each case has an app of its own, so messages and positions do not add up. The result of
    // Compile is not tested, because several cases are meant to fail. Where an operation ends up
    // with type "none", the assignment check adds a second message, as for nil = nil; i + 'a'
    // keeps Integer and gets just one.
    for (const TCase& test : cases) {
        TExprApp app;
        app.Compile(test.Statement);
        SCOPED_TRACE(U8(test.Statement));
        ASSERT_FALSE(Checked.empty());
        EXPECT_EQ(Checked[0], test.Expected);
        EXPECT_EQ(app.Errors(), test.Errors);
    }
}

TEST(CVNExpressions, TypingTableOfTheBaseTypes)
{
    TExprApp app;
    ASSERT_TRUE(app.Compile(u"")) << app.Errors();
    // The base types are taken from the predeclared interface of a compiled program, so even an
    // empty body has to compile first.
    TCVNProgramInterfaceNode* predeclared = app.ProgramNode()->ProgramInterface();
    const auto type = [&](TCVNBaseType AType) { return predeclared->GetInternalType(AType); };
    struct TCase {
        TCVNExprOperation Operation;
        TCVNBaseType Left, Right, Result;
    } cases[] = {
        {eoADD, btInteger, btDouble, btDouble},      {eoADD, btInteger, btDateTime, btDateTime},
        {eoADD, btChar, btChar, btString},           {eoADD, btVariant, btChar, btString},
        {eoSUB, btDateTime, btDateTime, btInteger},  {eoSUB, btDateTime, btInteger, btDateTime},
        {eoMUL, btVariant, btInteger, btInteger},    {eoDIV, btInteger, btInteger, btDouble},
        {eoDIV, btVariant, btString, btVariant},     {eoEQ, btNil, btNil, btNone},
        {eoEQ, btNil, btArray, btBoolean},           {eoEQ, btVariant, btVariant, btVariant},
        {eoLT, btVariant, btString, btBoolean},      {eoINTDIV, btVariant, btDouble, btVariant},
        {eoNOT, btVariant, btBoolean, btBoolean},    {eoNEG, btVariant, btString, btVariant},
        {eoSHL, btInteger, btInteger, btInteger},    {eoAND, btBoolean, btBoolean, btBoolean},
    };
    // The left operand's type is asked for the result and gets the operation and the right base
    // type. The order matters for some pairs: DateTime minus Integer is a DateTime, while DateTime
    // minus DateTime is an Integer.
    for (const TCase& test : cases)
        EXPECT_EQ(type(test.Left)->GetResultBaseType(test.Operation, test.Right), test.Result)
            << int(test.Operation) << " " << int(test.Left) << " " << int(test.Right);
    // Allowed operands: Strings subtract nothing; nil is compared with objects only.
    EXPECT_FALSE(type(btString)->IsLeftOperandAllowed(eoSUB));
    // Nil may be compared with an object but not with another nil. That is why b := nil = nil in
    // the test above reports its right operand.
    EXPECT_TRUE(type(btNil)->IsRightOperandAllowed(eoEQ, btInstance));
    EXPECT_FALSE(type(btNil)->IsRightOperandAllowed(eoEQ, btNil));
    // Two dates can be subtracted but not added; a date takes a number instead.
    EXPECT_FALSE(type(btDateTime)->IsRightOperandAllowed(eoADD, btDateTime));
    EXPECT_TRUE(type(btBoolean)->IsRightOperandAllowed(eoEQ, btInteger));
}

// ---- Constants ------------------------------------------------------------------------------------------------------

TEST(CVNExpressions, LiteralsTakeTheirTypesAndReportBadText)
{
    // The expected text shows how literals are kept: $1F and TRUE stay as written and a doubled
    // quote stays doubled. One quoted character is a Char, while none or several make a String.
    // #65 comes back as 'A', but the control character #9 keeps its number. Nil takes the type of
    // its target, here TFoo.
    struct TCase {
        const char16_t* Statement;
        const char* Expected;
        const char* Errors;
    } cases[] = {
        {u"c := 'x'", "Char 'x'", ""},
        {u"s := ''", "String ''", ""},
        {u"s := 'xy'", "String 'xy'", ""},
        {u"s := 'it''s'", "String 'it''s'", ""},
        {u"c := #65", "Char 'A'", ""},
        {u"c := #9", "Char #9", ""},
        {u"i := $1F", "Integer $1F", ""},
        {u"b := TRUE", "Boolean TRUE", ""},
        {u"d := 2.5", "Double 2.5", ""},
        {u"o := nil", "TFoo nil", ""},
        // Text the parser rejects stops the compilation before the check.
        {u"c := #70000", "", "19:6 Expected character constant but instead found #70000\n"},
        {u"i := $1G", "", "19:6 Expected hexadecimal constant but instead found $1G\n"},
        {u"i := 99999999999999999999", "",
         "19:6 Expected numeric constant but instead found 99999999999999999999\n"},
    };
    for (const TCase& test : cases) {
        TExprApp app;
        app.Compile(test.Statement);
        SCOPED_TRACE(U8(test.Statement));
        // The rejected literals never reach Check, so Checked is empty for them and is read as an
        // empty text instead of being indexed.
        EXPECT_EQ(Checked.empty() ? std::string() : Checked[0], test.Expected);
        EXPECT_EQ(app.Errors(), test.Errors);
    }
    // An array literal's elements share one type; a mixed one is reported at the odd element.
    TExprApp mixed;
    mixed.Compile(u"Log([1, 'a'])");
    EXPECT_EQ(mixed.Errors(), "19:9 Invalid expression type found, expected integer, enumeration, or variant\n");
}

TEST(CVNExpressions, FoldedConstantsShareOneGlobalSlot)
{
    TExprApp app;
    // The value 6 is reached in three ways: as a literal, by name, and as the sum Six + 0. Seven
    // adds another declared constant, whose value 7 must not be mixed up with 6.
    ASSERT_TRUE(app.Compile(u"i := 6;\ni := Six;\nLog(Six + 0)", u"  Seven = Six + 1;\n")) << app.Errors();
    auto* six = dynamic_cast<TCVNConstantDeclarationNode*>(app.ProgramNode()->FindDeclaration(u"Six"));
    ASSERT_NE(six, nullptr);
    // const Six = 2 * 3 folds to the constant 6 (an initializer) ...
    auto* folded = dynamic_cast<TCVNConstantExprNode*>(six->FConstantExpr.get());
    ASSERT_NE(folded, nullptr);
    EXPECT_EQ(U8(folded->GetText()), "6");
    EXPECT_TRUE(folded->FIsInitializer);
    // ... and the literal 6 of the program and the sum Six + 0 land in the same global slot.
    TCVNProgramInstructions* program = app.Emit();
    ASSERT_NE(program, nullptr);
    // Source reads the tree after the check, so Source(2) is already the folded node in place of
    // the sum Six + 0. A failed cast here would mean that folding did not happen.
    auto* literal = dynamic_cast<TCVNConstantExprNode*>(app.Source(0));
    auto* sum = dynamic_cast<TCVNConstantExprNode*>(app.Source(2));
    ASSERT_NE(literal, nullptr);
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(folded->FStackIndex, literal->FStackIndex);
    EXPECT_EQ(sum->FStackIndex, literal->FStackIndex);
    EXPECT_GE(literal->FStackIndex, 1);
    // A name of a constant stays a reference that evaluates to the constant's value.
    TCVNValue value;
    // No execution context is passed: the value of a constant's name can be worked out from its
    // declaration alone.
    app.Source(1)->Evaluate(nullptr, value);
    EXPECT_EQ(value.GetAsInteger(), 6);
    EXPECT_EQ(app.Run().at(0).GetAsInteger(), 6);
}

// A number cast to an enumeration is a constant of that enumeration whose value is the ordinal (a program's
// constants get their values before its first statement runs); a folded sum keeps the enumeration too, and a
// constant declared by a cast is a constant.
TEST(CVNExpressions, CastsToAnEnumerationAreConstantsOfIt)
{
    TExprApp app;
    // AConstants lands inside the const section, so this text may open a type section and return
    // to const. TColor has to be declared before K uses it.
    ASSERT_TRUE(app.Compile(u"Log(TColor(1));\nLog(TColor(1 + 0));\nLog(K);\nLog(Integer(K))",
                            u"type\n  TColor = (clRed, clGreen, clBlue);\nconst\n  K = TColor(2);\n"))
        << app.Errors();
    // The casts of plain numbers fold, and 1 + 0 is folded inside its cast. K stays a reference
    // and Integer(K) is not folded, so both show "-". Their values are tested by the run below,
    // where both give 2.
    EXPECT_EQ(Checked, (std::vector<std::string>{"TColor 1", "TColor 1", "TColor -", "Integer -"}));
    std::vector<std::string> texts;
    for (const TCVNValue& value : app.Run())
        texts.push_back(ValueText(value));
    EXPECT_EQ(texts, (std::vector<std::string>{"1", "1", "2", "2"}));
}

TEST(CVNExpressions, ArrayLiteralBecomesACreateArrayCall)
{
    TExprApp app;
    ASSERT_TRUE(app.Compile(u"a := [1, 2, 3];\nLog(a)")) << app.Errors();
    // The source is no longer an array literal after the check. It has been replaced by a call
    // whose arguments are the three elements.
    auto* call = dynamic_cast<TCVNRoutineReferenceNode*>(app.Source(0));
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(U8(call->FIdentifier), "CreateArray");
    EXPECT_EQ(call->FArgumentExprs->Count(), 3);
    // The elements must be marked as arguments and numbered from 0, so the third one has index 2.
    EXPECT_TRUE(call->FArgumentExprs->GetExpr(2)->FIsArgument);
    EXPECT_EQ(call->FArgumentExprs->GetExpr(2)->FArgumentIndex, 2);
    // The rewritten literal is never found by position.
    EXPECT_EQ(call->GetNodeAt(19, 6), nullptr);
    // Running the program proves that the rewritten call really builds the array and that the
    // elements keep their order.
    const std::vector<TCVNValue> logged = app.Run();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(U8(logged[0].JoinArray(u",")), "1,2,3");
}

// ---- Instruction choice and runs -----------------------------------------------------------------------------------

TEST(CVNExpressions, InstructionClassesFollowResultAndCommonTypes)
{
    TExprApp app;
    ASSERT_TRUE(app.Compile(u"d := i + j;\nb := i < d;\nb := c = s;\ni := i div j;\nLog(-i)")) << app.Errors();
    // Gives the name of the instruction class chosen for a statement's source, or "nil" when none
    // is chosen. Only parts of the names are compared below, so the tests do not hang on their
    // exact spelling.
    const auto name = [&](int32_t AIndex) {
        const TCVNInstructionClass* instructionClass = app.Source(AIndex)->GetInstructionClass(false);
        return instructionClass ? std::string(instructionClass->FName) : std::string("nil");
    };
    // Integer + Integer into a Double target: the Double add, straight into the global.
    EXPECT_NE(name(0).find("Double"), std::string::npos) << name(0);
    EXPECT_NE(name(0).find("Add"), std::string::npos) << name(0);
    EXPECT_NE(name(0).find("Global"), std::string::npos) << name(0);
    // Integer against Double compares as Double; Char against String as String.
    EXPECT_NE(name(1).find("Double"), std::string::npos) << name(1);
    EXPECT_NE(name(2).find("String"), std::string::npos) << name(2);
    // A value nobody receives computes into a temporary of its own.
    EXPECT_GE(app.Source(4)->FTemporaryStackIndex, 0);
    EXPECT_EQ(app.Source(4)->GetResultLocation(), ioLocal);
}

TEST(CVNExpressions, OperatorsRunToTheirFoldedValues)
{
    // Each expression on variables runs in the virtual machine; the same expression on literals folds.
    const char16_t* expressions[] = {u"%1 + %2",   u"%1 - %2",   u"%1 * %2",    u"%1 div %2", u"%1 mod %2",
                                     u"%1 / %2",   u"%1 shl %2", u"%1 shr %2",  u"%1 and %2", u"%1 or %2",
                                     u"%1 xor %2", u"%1 = %2",   u"%1 <> %2",   u"%1 < %2",   u"%1 >= %2",
                                     u"-(%1)",     u"not (%1)",    u"%1 + 0.25"};
    // All operators run in one program on i = -7 and j = 2. The negative left operand makes
    // rounding, remainder and shifts show differences that positive numbers would hide.
    std::u16string body = u"i := -7;\nj := 2";
    for (const char16_t* expression : expressions) {
        std::u16string text = expression;
        // Each template holds %1 once and %2 at most once, so a single replacement is enough. The
        // unary templates and the one with 0.25 have no %2, hence the test below.
        text.replace(text.find(u"%1"), 2, u"i");
        if (size_t at = text.find(u"%2"); at != std::u16string::npos)
            text.replace(at, 2, u"j");
        body += u";\nLog(" + text + u")";
    }
    TExprApp app;
    ASSERT_TRUE(app.Compile(body)) << app.Errors();
    const std::vector<TCVNValue> logged = app.Run();
    ASSERT_EQ(logged.size(), std::size(expressions));
    // Logged value n belongs to template n because each template added one Log. For example, i mod
    // j runs to -1 in the machine, and the literal form -7 mod 2 must fold to -1 too.
    for (size_t n = 0; n < std::size(expressions); ++n) {
        std::u16string text = expressions[n];
        text.replace(text.find(u"%1"), 2, u"-7");
        if (size_t at = text.find(u"%2"); at != std::u16string::npos)
            text.replace(at, 2, u"2");
        TExprApp literal;
        ASSERT_TRUE(literal.Compile(u"Log(" + text + u")")) << literal.Errors();
        auto* folded = dynamic_cast<TCVNConstantExprNode*>(literal.Source(0));
        // The cast fails if the literal form was not folded; the test then stops before using the
        // node and shows the expression.
        ASSERT_NE(folded, nullptr) << U8(text);
        TCVNValue value;
        folded->Evaluate(nullptr, value);
        EXPECT_EQ(ValueText(logged[n]), ValueText(value)) << U8(text);
        // The type is compared as well, since an Integer and a Double can print the same text.
        EXPECT_EQ(logged[n].GetType(), value.GetType()) << U8(text);
    }
}

// ---- References -----------------------------------------------------------------------------------------------------

namespace {

// A method body as the class parts will make it: Self and a field of the class, looked up by name.
class TFakeMethod : public TCVNRoutineImplementationNode {
public:
    explicit TFakeMethod(TCVNNode* AResolver) : TCVNRoutineImplementationNode(AResolver) {}
    // Only a bare name is looked up here. A reference with a resolve scope, such as a qualified
    // one, goes on to the base class. Names are compared without regard to case and the first
    // match wins.
    void ResolveReferenceExpr(TCVNReferenceExprNode* AReference) override
    {
        for (TCVNDeclarationNode* declaration : Names)
            if (SameText(declaration->FIdentifier, AReference->FIdentifier) && !AReference->GetResolveScope()) {
                AReference->SetDeclaration(declaration);
                return;
            }
        TCVNNode::ResolveReferenceExpr(AReference);
    }
    // The declarations are not owned, so they have to outlive the method.
    std::vector<TCVNDeclarationNode*> Names;
};

class TFakeClass : public TCVNClassTypeDeclarationNode {
public:
    // The base type is set by hand, since this class does not come from a compiled declaration.
    TFakeClass() : TCVNClassTypeDeclarationNode(nullptr, dtNormal) { FBaseType = btInstance; }
    void ResolveReferenceExpr(TCVNReferenceExprNode* AReference) override
    {
        // Knows a single field. For another name, or with no field set, the reference is left
        // unresolved and no message is given.
        if (Field && SameText(Field->FIdentifier, AReference->FIdentifier))
            AReference->SetDeclaration(Field);
    }
    TCVNDeclarationNode* Field = nullptr;
};

} // namespace

TEST(CVNExpressions, BareFieldInAMethodGetsAnInsertedSelf)
{
    TFakeClass foo;
    foo.FIdentifier = u"TFoo";
    TCVNClassVariableDeclarationNode count(nullptr);
    count.FIdentifier = u"Count";
    // The declarations in this test are built by hand and are not checked by a compiler, so each
    // one is marked as resolved itself.
    count.FResolved = true;
    foo.Field = &count;
    TFakeMethod method(nullptr);
    TCVNVariableDeclarationNode self(nullptr);
    self.FIdentifier = u"Self";
    self.FTypeDeclaration = &foo;
    self.FResolved = true;
    TCVNEnumeratedTypeMemberDeclarationNode green(nullptr);
    green.FIdentifier = u"clGreen";
    green.FMemberIndex = 2;
    green.FResolved = true;
    method.Names = {&self, &green};

    TCVNVariableReferenceNode reference(&method);
    reference.SetIdentifier(u"Count");
    // There is no parser here to fill in the position, and the lookups by position below depend on
    // it.
    reference.FLine = 4;
    reference.FColumn = 3;
    // Count is not one of the method's own names: it is found through Self's class.
    method.Names.push_back(&count);
    reference.Check();
    ASSERT_EQ(reference.FDeclaration, &count);
    // The reference was written without a qualifier, so whatever qualifier it has now was added by
    // Check.
    auto* inserted = dynamic_cast<TCVNAutoSelfReferenceNode*>(reference.FQualifierExpr.get());
    ASSERT_NE(inserted, nullptr);
    EXPECT_EQ(inserted->FDeclaration, &self);
    EXPECT_TRUE(inserted->FIsQualifier);
    EXPECT_EQ(U8(reference.GetText()), "Self.Count");
    // Both sit at the same position, but only the written name is found there.
    EXPECT_EQ(reference.GetNodeAt(4, 3), &reference);
    // Count is five characters long and starts at column 3, so it covers columns 3 to 7 and column
    // 8 is already outside. The inserted Self must not widen that range.
    EXPECT_EQ(reference.GetNodeAt(4, 7), &reference);
    EXPECT_EQ(reference.GetNodeAt(4, 8), nullptr);

    // An enumeration member evaluates to its ordinal.
    TCVNVariableReferenceNode member(&method);
    member.SetIdentifier(u"clGreen");
    member.Check();
    TCVNValue value;
    member.Evaluate(nullptr, value);
    EXPECT_EQ(value.GetAsInteger(), 2);
    EXPECT_TRUE(member.FIsGlobalExpr);
}

TEST(CVNExpressions, ElementAccessOnAnObjectGoesToTheDefaultProperty)
{
    TExprApp app;
    // TFoo is an empty class, so it has no default property to offer. The second statement shows
    // that checking goes on after the first error: both messages come from one compilation.
    app.Compile(u"Log(o[1]);\nLog(Missing)");
    EXPECT_EQ(app.Errors(),
              "19:6 A default property declaration cannot be found for the TFoo class that matches these arguments\n"
              "20:5 Expected a variable, parameter, constant, property, or type reference, instead found Missing\n");
    ASSERT_EQ(Checked.size(), 2u);
    EXPECT_EQ(Checked[0], "default property of o");
}

TEST(CVNExpressions, ElementAccessChecksTypesIndexesAndCounts)
{
    const struct {
        const char16_t* Body;
        const char* Type; // of the element
        const char* Errors;
    } cases[] = {
        {u"Log(s[i])", "Char", ""},
        {u"Log(a[2])", "Integer", ""},
        {u"Log(a[Six])", "Integer", ""},
        {u"Log(v[1])", "none", "19:5 Invalid expression type found, expected string or array\n"},
        {u"Log(i[1])", "none", "19:5 Invalid expression type found, expected string or array\n"},
        {u"Log(a['x'])", "Integer", "19:7 Invalid expression type found, expected integer, enumeration, or variant\n"},
        {u"Log(a[d])", "Integer", "19:7 Invalid expression type found, expected integer, enumeration, or variant\n"},
        {u"Log(a[1, 2])", "Integer", "19:7 Expected 1 elements, but instead found 2 elements\n"},
        {u"Log(s[])", "Char", "19:7 Expected 1 elements, but instead found 0 elements\n"},
    };
    // Column 5 is the value being indexed and column 7 the index, so the position tells which of
    // the two is at fault. A wrong index or count still leaves the element type known; only a
    // value that cannot be indexed gives "none".
    for (const auto& test : cases) {
        SCOPED_TRACE(U8(test.Body));
        TExprApp app;
        app.Compile(test.Body);
        EXPECT_EQ(app.Errors(), test.Errors);
        ASSERT_EQ(Checked.size(), 1u);
        // Only the type name before the blank matters here; the constant text after it is cut off.
        EXPECT_EQ(Checked[0].substr(0, Checked[0].find(' ')), test.Type);
    }

    // A string character cannot be written; an array element can.
    TExprApp app;
    ASSERT_TRUE(app.Compile(u"Js(s[1]);\nJs(a[1])")) << app.Errors();
    // The check is called directly because Js is not an assignment and would not ask for it. It
    // adds its message to the app, so an array element that passes leaves just the one for the
    // string.
    app.Source(0)->CheckAssignable();
    app.Source(1)->CheckAssignable();
    EXPECT_EQ(app.Errors(), "19:4 A value cannot be assigned to an individual string character\n");
}

TEST(CVNExpressions, ElementReadsRunAndWriteTheirJavaScript)
{
    TExprApp app;
    // With i = 3, s[i] is the third character "c" and a[i - 2] is a[1] = 20. The sum a[0] + a[2]
    // is 10 + 30 = 40. Then i becomes 1 for the three Js statements, which log their values in a
    // run as well, giving "a", "b" and 20.
    ASSERT_TRUE(app.Compile(u"s := 'abc';\ni := 3;\na := [10, 20, 30];\nLog(s[2]);\nLog(s[i]);\nLog(a[i - 2]);\n"
                            u"Log(a[0] + a[2]);\ni := 1;\nJs(s[i]);\nJs(s[2]);\nJs(a[i])"))
        << app.Errors();
    std::vector<std::string> texts;
    for (const TCVNValue& value : app.Run())
        texts.push_back(ValueText(value));
    EXPECT_EQ(texts, (std::vector<std::string>{"b", "c", "20", "40", "a", "b", "20"}));

    // The JavaScript names are assigned by hand, because only single expressions are emitted here.
    // They must be set before the names are read or emitted.
    for (const char16_t* name : {u"s", u"i", u"a"})
        app.ProgramNode()->FindDeclaration(name)->AssignJavaScriptIdentifier(false);
    const std::string sText = U8(app.ProgramNode()->FindDeclaration(u"s")->GetFullJavaScriptIdentifier());
    const std::string iText = U8(app.ProgramNode()->FindDeclaration(u"i")->GetFullJavaScriptIdentifier());
    const std::string aText = U8(app.ProgramNode()->FindDeclaration(u"a")->GetFullJavaScriptIdentifier());
    for (bool compressed : {false, true}) {
        const std::string blank = compressed ? "" : " ";
        // Strings count from 1 in the language and from 0 in JavaScript; arrays count from 0 in both.
        const std::string expected[] = {sText + "[" + iText + blank + "-" + blank + "1]", sText + "[1]",
                                        aText + "[" + iText + "]"};
        for (int32_t n = 0; n < 3; ++n) {
            TCVNJavaScriptEmitter emitter;
            emitter.SetCompressed(compressed);
            // Statements 8 to 10 are the three Js calls. A literal string index is lowered at
            // once, so s[2] is written with 1, while the variable index gets a written
            // subtraction.
            app.Source(8 + n)->EmitJavaScript(emitter);
            EXPECT_EQ(U8(emitter.GetText()), expected[n]);
        }
    }
}

// ---- JavaScript -----------------------------------------------------------------------------------------------------

namespace {

// The text node prints for a value: numbers as JavaScript writes them, strings as they are.
std::string JavaScriptText(const TCVNValue& AValue)
{
    // The result has to match what the script in the last test prints, character for character.
    switch (AValue.GetType()) {
    case evtInteger: return std::to_string(AValue.GetAsInteger());
    case evtDouble: {
        const double value = AValue.GetAsDouble();
        // JavaScript prints a whole number without a decimal point, so 1.5 * 2 must give "3". The
        // limit keeps the cast to a 64-bit integer exact.
        if (value == std::floor(value) && std::fabs(value) < 1e15)
            return std::to_string(static_cast<int64_t>(value));
        char buffer[64];
        // Without a format, to_chars writes the shortest text that reads back as the same double,
        // as JavaScript does. So 0.1 + 0.2 gives 0.30000000000000004 on both sides.
        const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
        return std::string(buffer, result.ptr);
    }
    case evtBoolean: return AValue.GetAsBoolean() ? "true" : "false";
    // The leading S marks a string, so the text '3' cannot pass for the number 3. The script adds
    // the same letter.
    default: return "S" + U8(AValue.GetAsString());
    }
}

} // namespace

TEST(CVNExpressions, JavaScriptParenthesisesEveryOperation)
{
    TExprApp app;
    // Js keeps its expression unfolded. The parentheses around i < j in the source do not appear
    // twice, since each operation already writes its own pair.
    ASSERT_TRUE(app.Compile(u"Js(i + j * i);\nJs(not (i < j));\nJs(i div j)")) << app.Errors();
    TCVNDeclarationNode* i = app.ProgramNode()->FindDeclaration(u"i");
    TCVNDeclarationNode* j = app.ProgramNode()->FindDeclaration(u"j");
    i->AssignJavaScriptIdentifier(false);
    j->AssignJavaScriptIdentifier(false);
    const std::string iText = U8(i->GetFullJavaScriptIdentifier()), jText = U8(j->GetFullJavaScriptIdentifier());
    for (bool compressed : {false, true}) {
        TCVNJavaScriptEmitter emitter;
        emitter.SetCompressed(compressed);
        const std::string blank = compressed ? "" : " ";
        std::vector<std::string> expected = {
            "(" + iText + blank + "+" + blank + "(" + jText + blank + "*" + blank + iText + "))",
            "(!(" + iText + blank + "<" + blank + jText + "))",
            "(Math.trunc(" + iText + blank + "/" + blank + jText + "))"};
        for (int32_t n = 0; n < 3; ++n) {
            // Reset empties the text so that each comparison sees one expression. The compressed
            // setting is made once per pass and has to survive it.
            emitter.Reset();
            app.Source(n)->EmitJavaScript(emitter);
            EXPECT_EQ(U8(emitter.GetText()), expected[static_cast<size_t>(n)]);
        }
    }
}

TEST(CVNExpressions, JavaScriptOfExpressionsEvaluatesUnderNodeToTheFoldedValues)
{
    if (!NodeAvailable())
        GTEST_SKIP() << "node is not installed";
    // All operands are literals, so the expected values can be worked out without running a
    // program. The list covers signs on either side of div and mod, a product beyond 32 bits
    // (1000000 * 1000000), and strings with a quote, a double quote and a backslash, which need
    // escaping in JavaScript.
    const char16_t* expressions[] = {
        u"1 + 2",          u"7 - 10",        u"6 * 7",          u"7 / 2",          u"-7 / 2",
        u"7 div 2",        u"-7 div 2",      u"7 div -2",       u"-7 mod 2",       u"7 mod -2",
        u"100 mod 7",      u"1 shl 4",       u"256 shr 4",      u"12 and 10",      u"12 or 3",
        u"12 xor 10",      u"not 5",         u"-(3)",           u"+(4)",           u"2 - -3",
        u"1.5 * 2",        u"0.1 + 0.2",     u"1 + 2.5",        u"10 / 4",         u"3 - 0.5",
        u"'a' + 'b'",      u"'ab' + 'c'",    u"'x' + #65",      u"'it''s' + '!'",  u"'a\"b' + '\\'",
        u"1 = 1",          u"1 <> 1",        u"2 > 1",          u"2 >= 3",         u"1 < 1.5",
        u"2.5 <= 2",       u"'a' < 'b'",     u"'b' > 'ab'",     u"'ab' = 'ab'",    u"'a' <> 'b'",
        u"true and false", u"true or false", u"not true",       u"not (1 > 2)",    u"(1 < 2) and (3 < 4)",
        u"$FF + 1",        u"1000000 * 1000000", u"(1 + 2) * (3 + 4)", u"-(2 * 3) + 1", u"TRUE = False",
    };
    std::u16string body;
    // Each expression becomes one Js statement, so statement n is expression n in the loop below.
    for (const char16_t* expression : expressions)
        body += (body.empty() ? u"Js(" : u";\nJs(") + std::u16string(expression) + u")";
    TExprApp app;
    ASSERT_TRUE(app.Compile(body)) << app.Errors();

    std::string expected;
    std::string scripts[2];
    for (size_t n = 0; n < std::size(expressions); ++n) {
        TCVNExprNode* expr = app.Source(static_cast<int32_t>(n));
        TCVNValue value;
        // The value comes from the compiler's own evaluation, and the JavaScript is emitted from
        // the same node, so the two can be compared directly.
        expr->Evaluate(nullptr, value);
        ASSERT_FALSE(value.IsUndefined()) << U8(expressions[n]);
        expected += JavaScriptText(value) + "\n";
        for (int compressed = 0; compressed < 2; ++compressed) {
            TCVNJavaScriptEmitter emitter;
            emitter.SetCompressed(compressed == 1);
            expr->EmitJavaScript(emitter);
            // Each expression becomes an element of one array in the script. The comma after the
            // last element is allowed in a JavaScript array literal.
            scripts[compressed] += "  " + U8(emitter.GetText()) + ",\n";
        }
    }
    const std::string folder = ::testing::TempDir();
    for (int compressed = 0; compressed < 2; ++compressed) {
        const std::string file = folder + "/cvnexpressions" + std::to_string(compressed) + ".js";
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before node opens it.
        std::ofstream(file) << "const results = [\n"
                            << scripts[compressed]
                            << "];\nfor (const r of results)\n"
                               "  console.log(typeof r === 'string' ? 'S' + r : String(r));\n";
        // With --check node only parses the file, so a syntax error is told apart from a failure
        // while running.
        const TNodeRun check = RunNode("--check " + file);
        EXPECT_EQ(check.Status, 0) << check.Output << scripts[compressed];
        const TNodeRun run = RunNode(file);
        EXPECT_EQ(run.Status, 0) << run.Output;
        // The script prints one line per element in order, so the output must equal the expected
        // lines as a whole. EXPECT is used rather than ASSERT, so a mismatch still reaches the
        // removal of the file.
        EXPECT_EQ(run.Output, expected) << scripts[compressed];
        std::remove(file.c_str());
    }
}
