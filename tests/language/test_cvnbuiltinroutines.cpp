// Tests of the built-in routine library on real programs: the argument checks and result types, the instruction each
// call form gets (every form is emitted and the deterministic ones run in the virtual machine), and the JavaScript
// functions, which give the same answers under node.
#include <gtest/gtest.h>

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/cvnstring.h"
#include "language/syntax/cvnbuiltinroutines.h"
#include "language/syntax/cvndecltable.h"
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

// ---- Kit: a statement that checks, runs and logs one expression --------------------------------

inline std::vector<TCVNValue> Logged;

// Runs the call and logs the value it left (nothing for a procedure).
class TRunInstruction : public TCVNInstructions {
public:
    // AExpr is borrowed: the TBuiltInLog node owns it and must outlive this instruction, which
    // asks it at run time where the value lies.
    TRunInstruction(TCVNNode* ANode, TCVNExprNode* AExpr) : TCVNInstructions(ANode), FExpr(AExpr) {}
    void Execute(TCVNExecutionContextBase& AContext) const override
    {
        // The expression's own instructions run first, because the slot read below holds the value
        // only once they are done.
        for (const TCVNInstructionPtr& instruction : FInstructions)
            instruction->Execute(AContext);
        // A computed value such as Abs(i) lies in a temporary of the active frame, while a plain
        // variable such as i is read from the globals, where the program's variables live. An
        // expression without a type is a procedure call and logs nothing, so Logged can hold fewer
        // entries than the program has Log statements.
        if (FExpr->GetTypeDeclaration() && FExpr->NeedsTemporary())
            Logged.push_back(AContext.FActiveFrame[FExpr->GetReadStackIndex()]);
        else if (FExpr->GetTypeDeclaration())
            Logged.push_back(AContext.FGlobals[FExpr->GetReadStackIndex()]);
    }

private:
    TCVNExprNode* FExpr;
};

// Log(expression): checked, run, and its value logged.
class TBuiltInLog : public TCVNStatementNode {
public:
    using TCVNStatementNode::TCVNStatementNode;
    // The first NextToken steps over the statement's name without looking at it, so whatever name
    // stands there is treated as Log. Exactly one expression is read between the parentheses.
    void Build(TCVNNodeBuilder& ABuilder) override
    {
        TCVNNode::Build(ABuilder);
        ABuilder.NextToken();
        ABuilder.ExpectChar(u'(');
        Expr = ABuilder.BuildExpression(FResolver);
        Expr->FUpper = this;
        ABuilder.ExpectChar(u')');
    }
    // TransformExpr takes the expression over and may hand back a different node, so the link to
    // this statement is set again on whatever it returns. Instructions must be created after this
    // step, since they are made from the final node.
    void Check() override
    {
        Expr->Check();
        Expr = TransformExpr(std::move(Expr));
        Expr->FUpper = this;
    }
    // The run instruction gets the raw pointer and, as its child, the instruction that computes
    // the expression. A call that has no fitting instruction therefore shows up here, when the
    // program is emitted.
    std::unique_ptr<TCVNInstruction> CreateInstruction() override
    {
        auto run = std::make_unique<TRunInstruction>(this, Expr.get());
        run->Add(Expr->CreateExprInstruction(false));
        return run;
    }

    // TBuiltInApp::Expr hands this node to the tests, which then ask for its type and instruction
    // class.
    TCVNExprNodePtr Expr;
};

// target := source: the source computes straight into the target.
class TBuiltInAssign : public TCVNStatementNode {
public:
    using TCVNStatementNode::TCVNStatementNode;
    // Unlike in Log, no token is skipped at the start, because the statement begins with the
    // target itself. The sign := is read as two separate characters.
    void Build(TCVNNodeBuilder& ABuilder) override
    {
        TCVNNode::Build(ABuilder);
        Target = ABuilder.BuildQualified(FResolver);
        Target->FUpper = this;
        // The flags and the upper links are set while building, so that both sides already know
        // their role when Check runs.
        Target->FIsTarget = true;
        ABuilder.ExpectChar(u':');
        ABuilder.ExpectChar(u'=');
        Source = ABuilder.BuildExpression(FResolver);
        Source->FUpper = this;
        Source->FIsSource = true;
    }
    // The source has this node as its FUpper and can ask here for the variable to write to. That
    // is what makes an assignment without a copying instruction possible.
    TCVNExprNode* GetAssignTarget() const override { return Target.get(); }
    // The target is checked first, as its type is what the source is measured against at the end.
    // The source is compared after its transformation, so the node tested is the one that will be
    // emitted.
    void Check() override
    {
        Target->Check();
        Source->Check();
        Source = TransformExpr(std::move(Source));
        Source->FUpper = this;
        Source->CheckAssignCompatible(Target->GetTypeDeclaration());
    }
    // The assignment adds nothing of its own: the instruction of the source is the whole
    // statement. The value has to land in the target through GetAssignTarget.
    std::unique_ptr<TCVNInstruction> CreateInstruction() override { return Source->CreateExprInstruction(false); }

    TCVNExprNodePtr Target;
    TCVNExprNodePtr Source;
};

// Compiles a few statements inside a fixed program and lets a test look at the checked
// expressions, the messages or the logged values. The order is Compile, then Expr or Errors, then
// Run, which emits and executes what Compile left behind. Log is declared nowhere: the hook for
// call statements builds a TBuiltInLog for each of them.
struct TBuiltInApp : unitkit::TCompiledApp {
    TBuiltInApp()
    {
        Classes.UseCompilerReferences();
        TCVNCompilerClasses& classes = CVNCompilerClasses();
        // Both hooks replace the compiler's own statement nodes, so assignments and calls in the
        // test programs go through the two small classes above.
        classes.Nodes.Assign = [](TCVNNode* AResolver, TCVNStatementNode* AUpper) -> TCVNStatementNodePtr {
            return std::make_unique<TBuiltInAssign>(AResolver, AUpper);
        };
        classes.Nodes.Call = [](TCVNNode* AResolver, TCVNStatementNode* AUpper) -> TCVNStatementNodePtr {
            return std::make_unique<TBuiltInLog>(AResolver, AUpper);
        };
        // An enumerated type stands in as a type of the enumeration base type.
        classes.Declarations[dkEnumeratedType] =
            [](TCVNNode* AResolver, TCVNDeclarationType AType) -> std::unique_ptr<TCVNSectionDeclarationNode> {
            return std::make_unique<unitkit::TRecordedType<btEnum>>(AResolver, AType);
        };
    }
    // ABody is placed between begin and end with a line break before end, so its last statement
    // needs no semicolon. The variables cover the types the argument checks tell apart: i is an
    // Integer, d a Double, v a Variant, a an array of Integer, av an array of Variant and so on.
    // TFoo is just announced, which is enough for o to be an object reference.
    bool Compile(const std::u16string& ABody)
    {
        Project((u"project Shop;\ntype\n  TColor = (clRed, clGreen);\n  TFoo = class;\nvar\n  i: Integer;\n"
                 u"  d: Double;\n  s: String;\n  c: Char;\n  b: Boolean;\n  t: DateTime;\n  v: Variant;\n  o: TFoo;\n"
                 u"  e: TColor;\n  a: array of Integer;\n  ad: array of Double;\n  sa: array of String;\n"
                 u"  av: array of Variant;\n  m: TMethod;\nbegin\n" +
                 ABody + u"\nend.")
                    .c_str());
        return App->Compile(false);
    }
    // AIndex counts all statements of the body from 0, assignments included. The cast is
    // unchecked, so the statement at that index must be a Log. The app still owns the returned
    // node.
    TCVNExprNode* Expr(int32_t AIndex) const
    {
        return static_cast<TBuiltInLog*>(ProgramNode()->FProgramBlock->GetStatementNode(AIndex))->Expr.get();
    }
    // Each message ends in a line break, so an empty result means that nothing but hints was
    // reported, and comparing with one full line also proves that there was no second message.
    std::string Errors() const
    {
        std::string text;
        for (int32_t i = 0; i < App->MessageCount(); ++i)
            if (App->Message(i)->MessageType() != cmtHint) // (unused globals are hinted at)
                text += U8(App->Message(i)->MessageText()) + "\n";
        return text;
    }
    // Logged is shared by all tests, so it is emptied first and a copy is returned. Compile must
    // have succeeded before, because Emit works on the checked program.
    std::vector<TCVNValue> Run()
    {
        Logged.clear();
        TCVNProgramInstructions* program = Emit();
        TCVNExecutionContext context(App.get());
        context.SetProgramInstructions(program);
        EXPECT_TRUE(context.Initialize());
        EXPECT_TRUE(context.Execute());
        EXPECT_TRUE(context.Finalize());
        return Logged;
    }
};

// The built-in routine declaration a checked call refers to.
TCVNBuiltInRoutineDeclarationNode* BuiltInOf(TCVNExprNode* AExpr)
{
    // Null for constants, operators and other expressions that are no references, and also for
    // references to something other than a built-in, such as a variable. Callers use this to tell
    // the two kinds apart.
    auto* reference = dynamic_cast<TCVNReferenceExprNode*>(AExpr);
    return reference ? dynamic_cast<TCVNBuiltInRoutineDeclarationNode*>(reference->FDeclaration) : nullptr;
}

// The instruction class a call gets ("transform" for the transform table's, "" when none fits).
std::string InstructionOf(TCVNExprNode* AExpr)
{
    // The transform table is asked first. Inc, Dec and SetLength have their classes there, while
    // the other routines are chosen by the name that GetCallInstructionClassName returns for this
    // call's arguments.
    TCVNBuiltInRoutineDeclarationNode* builtIn = BuiltInOf(AExpr);
    if (!builtIn)
        return "no built-in";
    if (builtIn->GetTransformInstructionClass(AExpr))
        return "transform";
    return builtIn->GetCallInstructionClassName(AExpr);
}

// A procedure call has no type declaration and gives "none", which the case table uses for Insert,
// Delete, WriteLn and the like.
std::string TypeOf(TCVNExprNode* AExpr)
{
    const TCVNTypeDeclarationNode* type = AExpr->GetTypeDeclaration();
    return type ? U8(type->FIdentifier) : std::string("none");
}

// Ends in a line break because Errors adds one to each message, so the two texts can be compared
// whole.
std::string NoMatch(const char* AName)
{
    return std::string("Cannot find a function, procedure, or method declaration that matches the ") + AName +
           " reference\n";
}

} // namespace

// ---- The table ------------------------------------------------------------------------------------------------------

TEST(CVNBuiltInRoutines, OneRowForEachPredeclaredRoutineInOrder)
{
    // The sizes are asserted before the loop, as it uses the same index for both tables.
    const auto routines = CVNBuiltInRoutines();
    ASSERT_EQ(routines.size(), std::size(CVNBuiltInRoutineNames));
    for (size_t n = 0; n < routines.size(); ++n) {
        EXPECT_EQ(U8(routines[n].Name), U8(CVNBuiltInRoutineNames[n]));
        // Only the routines the call node writes itself have no JavaScript function.
        const std::string name = U8(routines[n].Name);
        const bool written = name != "Dec" && name != "Inc" && name != "SetLength" && name != "VarClear";
        EXPECT_EQ(routines[n].Template != nullptr, written) << name;
    }
    // The lookup ignores case and has to return the table's own row, since addresses are compared.
    // The fixed index also notices a row added or removed before SetLength. "Writeln2" must not
    // match on its beginning alone.
    EXPECT_EQ(FindBuiltInRoutine(u"setlength"), &routines[67]);
    EXPECT_EQ(FindBuiltInRoutine(u"Writeln2"), nullptr);
}

// ---- Argument checks, result types and instructions -----------------------------------------------------------------

TEST(CVNBuiltInRoutines, ArgumentChecksResultTypesAndInstructions)
{
    // A row expects one of three outcomes. With Rejected set, the call must give exactly the
    // "cannot find" message for that routine. With Rejected null and Instruction empty, some error
    // is enough. Otherwise the call must compile without messages other than hints, and both its
    // type and its instruction class are compared.
    struct TCase {
        const char16_t* Call;
        const char* Type;        // the call's type ("none": no value)
        const char* Instruction; // the class chosen for it
        const char* Rejected;    // the routine whose reference matches nothing, or nullptr
    } cases[] = {
        // Named without parentheses, with empty ones and with a Boolean; Now(1) is rejected.
        {u"Now", "DateTime", "TCVNNowInstruction", nullptr},
        {u"Now()", "DateTime", "TCVNNowInstruction", nullptr},
        {u"Now(True)", "DateTime", "TCVNNowTwoArgumentInstruction", nullptr},
        {u"Now(1)", "", "", "Now"},
        {u"Random", "Integer", "TCVNRandomInstruction", nullptr},
        {u"Random(1, 6)", "Integer", "TCVNRandomTwoArgumentInstruction", nullptr},
        {u"Pi", "Double", "TCVNPiInstruction", nullptr},
        // CreateArray needs its parentheses and takes anything in them.
        {u"CreateArray", "", "", nullptr},
        {u"CreateArray()", "array of Variant", "TCVNCreateArrayInstruction", nullptr},
        {u"CreateArray(1, 'a', nil)", "array of Variant", "TCVNCreateArrayInstruction", nullptr},
        // Abs keeps its argument's type; enumerations are no numbers (but Chr and IntToStr take them).
        {u"Abs(i)", "Integer", "TCVNIntegerAbsInstruction", nullptr},
        {u"Abs(d)", "Double", "TCVNDoubleAbsInstruction", nullptr},
        {u"Abs(v)", "Variant", "TCVNVariantAbsInstruction", nullptr},
        {u"Abs(e)", "", "", "Abs"},
        {u"Chr(e)", "Char", "TCVNChrInstruction", nullptr},
        {u"IntToStr(e)", "String", "TCVNIntToStrInstruction", nullptr},
        // Max and Min give the wider type and choose the instruction by it.
        {u"Max(i, d)", "Double", "TCVNDoubleMaxInstruction", nullptr},
        {u"Min(d, i)", "Double", "TCVNDoubleMinInstruction", nullptr},
        {u"Max(i, i)", "Integer", "TCVNIntegerMaxInstruction", nullptr},
        {u"Max(s, i)", "", "", "Max"},
        // Split: array of Char for one argument, array of String for two and three.
        {u"Split(s)", "array of Char", "TCVNSplitInstruction", nullptr},
        {u"Split(s, ',')", "array of String", "TCVNSplitTwoArgumentInstruction", nullptr},
        {u"Split(s, ',', 3)", "array of String", "TCVNSplitThreeArgumentInstruction", nullptr},
        {u"Split(s, ',', 'x')", "", "", "Split"},
        // Copy and Length by the first argument's type; nil is refused.
        {u"Copy(s)", "String", "TCVNCopyStringInstruction", nullptr},
        {u"Copy(a, 1)", "array of Integer", "TCVNCopyArrayTwoArgumentInstruction", nullptr},
        {u"Copy(v, 1, 2)", "Variant", "TCVNCopyVariantThreeArgumentInstruction", nullptr},
        {u"Copy(nil)", "", "", "Copy"},
        {u"Length(a)", "Integer", "TCVNArrayLengthInstruction", nullptr},
        {u"Length(c)", "Integer", "TCVNStringLengthInstruction", nullptr},
        {u"Length(nil)", "", "", "Length"},
        // Ord takes Char and Boolean only.
        {u"Ord(c)", "Integer", "TCVNOrdInstruction", nullptr},
        {u"Ord(b)", "Integer", "TCVNOrdInstruction", nullptr},
        {u"Ord(i)", "", "", "Ord"},
        // Insert: the target's elements accept the source (or an array source's elements); the index is integer.
        {u"Insert(i, a, 1)", "none", "TCVNInsertInstruction", nullptr},
        {u"Insert(a, a, 1)", "none", "TCVNInsertInstruction", nullptr},
        {u"Insert(i, av, 1)", "none", "TCVNInsertInstruction", nullptr},
        {u"Insert(s, a, 1)", "", "", "Insert"},
        {u"Insert(ad, a, 1)", "", "", "Insert"},
        {u"Insert(i, a, 'x')", "", "", "Insert"},
        {u"Insert(i, v, 1)", "", "", "Insert"},
        // SetLength on a String or an array; a Char or a Variant has no length to set.
        {u"SetLength(s, 3)", "none", "transform", nullptr},
        {u"SetLength(a, 3)", "none", "transform", nullptr},
        {u"SetLength(c, 3)", "", "", "SetLength"},
        {u"SetLength(v, 3)", "", "", "SetLength"},
        {u"Inc(i)", "none", "transform", nullptr},
        {u"Dec(i, 2)", "none", "transform", nullptr},
        // Join needs an array whose elements take strings.
        {u"Join(a)", "", "", "Join"},
        {u"Join(av)", "String", "TCVNJoinInstruction", nullptr},
        {u"Join(sa, ',')", "String", "TCVNJoinTwoArgumentInstruction", nullptr},
        // Delete needs an index: the one-argument form is refused.
        {u"Delete(a)", "", "", "Delete"},
        {u"Delete(a, 1)", "none", "TCVNDeleteInstruction", nullptr},
        {u"Delete(a, 1, 2)", "none", "TCVNDeleteThreeArgumentInstruction", nullptr},
        // The other categories.
        {u"EncodeDate(2020, 1, 2)", "DateTime", "TCVNEncodeDateInstruction", nullptr},
        {u"EncodeDate(2020, 1, 2, True)", "DateTime", "TCVNEncodeDateFourArgumentInstruction", nullptr},
        {u"EncodeDate(2020, 1)", "", "", "EncodeDate"},
        {u"YearOf(t, True)", "Integer", "TCVNYearOfTwoArgumentInstruction", nullptr},
        {u"YearOf(s)", "", "", "YearOf"},
        {u"Assigned(o)", "Boolean", "TCVNAssignedInstruction", nullptr},
        {u"Assigned(i)", "", "", "Assigned"},
        {u"CreateMethod(o, m)", "TMethod", "TCVNCreateMethodInstruction", nullptr},
        {u"CreateObject('{}')", "TExternalObject", "TCVNCreateObjectInstruction", nullptr},
        {u"ClassByName('TFoo')", "TClass", "TCVNClassByNameInstruction", nullptr},
        {u"VarType(v)", "Integer", "TCVNVarTypeInstruction", nullptr},
        {u"VarType(i)", "", "", "VarType"},
        {u"VarClear(v)", "none", "TCVNVarClearInstruction", nullptr},
        {u"WriteLn('x')", "none", "TCVNWriteLnInstruction", nullptr},
        {u"WriteLn(1)", "", "", "WriteLn"},
        {u"Pos('a', s, 2)", "Integer", "TCVNPosThreeArgumentInstruction", nullptr},
        {u"Defined(v)", "Boolean", "TCVNDefinedInstruction", nullptr},
    };
    // Each case compiles in an app of its own, so messages of a refused call cannot leak into the
    // next one, and the call is always statement 0.
    for (const TCase& test : cases) {
        SCOPED_TRACE(U8(test.Call));
        TBuiltInApp app;
        // The result of Compile is left aside because many rows are meant to fail. The message
        // text decides, which also shows why a call was refused.
        app.Compile(u"Log(" + std::u16string(test.Call) + u")");
        if (test.Rejected) {
            EXPECT_EQ(app.Errors(), NoMatch(test.Rejected));
            continue;
        }
        // This is the bare CreateArray row. The wording of its error is not pinned down.
        if (!*test.Instruction) {
            // Named without its parentheses it is no call at all.
            EXPECT_NE(app.Errors(), "");
            continue;
        }
        // Stops the test here on an unexpected message, because the type and the instruction below
        // are read from a node that passed its checks.
        ASSERT_EQ(app.Errors(), "");
        TCVNExprNode* call = app.Expr(0);
        // For Max(i, d) the two lines compare "Double" and "TCVNDoubleMaxInstruction": the wider
        // argument type gives the result type and picks the class.
        EXPECT_EQ(TypeOf(call), test.Type);
        EXPECT_EQ(InstructionOf(call), test.Instruction);
    }
}

// Goes through the argument counts and argument types of the routines and stops at emitting.
// Nothing is run, so forms whose result depends on the clock, on chance or on the machine can be
// listed too.
TEST(CVNBuiltInRoutines, EveryFormGetsAVirtualMachineInstruction)
{
    // Inc, Dec and SetLength take the transform table's classes once the call node hands over their target.
    const char16_t* forms[] = {
        u"Abs(i)", u"Abs(d)", u"Abs(v)", u"ArcCos(d)", u"ArcSin(d)", u"ArcTan(d)", u"ArcTan2(d, i)", u"Assigned(o)",
        u"Base64Decode(s)", u"Base64Encode(s)", u"Ceil(d)", u"Chr(i)", u"ClassByName(s)", u"CompareStr(s, c)",
        u"CompareText(s, s)", u"Copy(s)", u"Copy(s, i)", u"Copy(s, i, i)", u"Copy(a)", u"Copy(a, i)",
        u"Copy(a, i, i)", u"Copy(v)", u"Copy(v, i)", u"Copy(v, i, i)", u"Cos(d)", u"CreateActiveXObject(s)",
        u"CreateArray(i, s)", u"CreateMethod(o, m)", u"CreateObject(s)", u"Date", u"DateTimeToISOStr(t)",
        u"DayOf(t)", u"DayOf(t, b)", u"Degrees(d)", u"Delete(a, i)", u"Delete(a, i, i)",
        u"DoubleToStr(d)", u"DoubleToStr(d, i)", u"EncodeDate(i, i, i)", u"EncodeDate(i, i, i, b)",
        u"EncodeDateTime(i, i, i, i, i, i, i)", u"EncodeDateTime(i, i, i, i, i, i, i, b)", u"EncodeTime(i, i, i, i)",
        u"EncodeTime(i, i, i, i, b)", u"Exp(d)", u"Floor(d)", u"HourOf(t)", u"HourOf(t, b)", u"Insert(i, a, i)",
        u"IntToHex(i, i)", u"IntToStr(i)", u"ISOStrToDateTime(s)", u"Join(sa)", u"Join(sa, s)", u"Length(s)",
        u"Length(a)", u"Length(v)", u"Ln(d)", u"LocaleCompareStr(s, s)", u"LocaleCompareText(s, s)",
        u"LocaleLowerCase(s)", u"LocaleSameStr(s, s)", u"LocaleSameText(s, s)", u"LocaleUpperCase(s)",
        u"LookupPropertyName(s)", u"LowerCase(s)", u"Max(i, i)", u"Max(d, d)", u"Max(v, v)", u"Min(i, i)",
        u"Min(d, i)", u"Min(v, v)", u"MinuteOf(t)", u"MinuteOf(t, b)", u"MonthOf(t)", u"MonthOf(t, b)",
        u"MSecondOf(t)", u"MSecondOf(t, b)", u"Now", u"Now(b)", u"Ord(c)", u"Pi", u"Pos(s, s)", u"Pos(s, s, i)",
        u"Power(d, d)", u"PropExists(s, o)", u"Radians(d)", u"Random", u"Random(i)", u"Random(i, i)", u"Round(d)",
        u"RPos(s, s)", u"RPos(s, s, i)", u"SameStr(s, s)", u"SameText(s, s)", u"SecondOf(t)", u"SecondOf(t, b)",
        u"Sin(d)", u"Split(s)", u"Split(s, s)", u"Split(s, s, i)", u"Sqrt(d)", u"StrToDouble(s)", u"StrToInt(s)",
        u"Tan(d)", u"Time", u"TimeZoneOffset(t)", u"UpperCase(s)", u"VarClear(v)", u"VarNull(v)", u"VarType(v)",
        u"WeekDayOf(t)", u"WeekDayOf(t, b)", u"WriteLn(s)", u"YearOf(t)", u"YearOf(t, b)"};
    // One app for each form again, so a failure names a single call through SCOPED_TRACE.
    for (const char16_t* form : forms) {
        SCOPED_TRACE(U8(form));
        TBuiltInApp app;
        ASSERT_TRUE(app.Compile(u"Log(" + std::u16string(form) + u")")) << app.Errors();
        EXPECT_NE(InstructionOf(app.Expr(0)), "");
        // Emit creates the instruction of the Log statement and with it that of the call. A class
        // name that the virtual machine's tables could not turn into an instruction would surface
        // at this point.
        EXPECT_NO_THROW(EXPECT_NE(app.Emit(), nullptr));
    }
}

// The calls that return nothing are wrapped in Log as well, which runs them without adding an
// entry. Only the two Copy calls, Length and VarType leave values, hence four texts from ten Log
// statements.
TEST(CVNBuiltInRoutines, InPlaceRoutinesChangeTheirArgument)
{
    // av grows from empty to 7, then 9,7. Inserting av into itself at index 1 gives 9,9,7,7, so
    // the source has to be read as it was before the insertion. Delete(av, 1, 2) takes out two
    // elements from index 1 and leaves 9,7. Delete(av, 0) has no count and removes everything from
    // index 0 on, so the length is 0. VarClear makes v undefined, whose VarType is 0.
    TBuiltInApp app;
    ASSERT_TRUE(app.Compile(u"av := CreateArray();\nv := 5;\nLog(Insert(7, av, 0));\nLog(Insert(9, av, 0));\n"
                            u"Log(Insert(av, av, 1));\nLog(Copy(av));\nLog(Delete(av, 1, 2));\nLog(Copy(av));\n"
                            u"Log(Delete(av, 0));\nLog(Length(av));\nLog(VarClear(v));\nLog(VarType(v))"))
        << app.Errors();
    std::vector<std::string> texts;
    // Log(Copy(av)) logged a separate array, so the Delete calls that follow cannot alter the
    // entry. Arrays are joined with commas to make them comparable as text.
    for (const TCVNValue& value : app.Run())
        texts.push_back(value.GetType() == evtArray ? U8(value.JoinArray(u",")) : U8(value.GetAsString()));
    EXPECT_EQ(texts, (std::vector<std::string>{"9,9,7,7", "9,7", "0", "0"}));
}

// Inc, Dec and SetLength return no value, so the Log statements that read i, the length and sa[1]
// show their effect.
TEST(CVNBuiltInRoutines, TransformsChangeTheVariableTheyName)
{
    // The full 64-bit amount is added; SetLength keeps the elements it has.
    TBuiltInApp app;
    // 5000000000 does not fit into 32 bits, so a shortened amount would be noticed. i goes from 1
    // to 5000000001, Dec(i) gives 5000000000, then Inc(i) and Dec(i, 10) lead to 4999999991.
    // SetLength makes the two elements a and b into three, and sa[1] is still b.
    ASSERT_TRUE(app.Compile(u"i := 1;\nLog(Inc(i, 5000000000));\nLog(i);\nLog(Dec(i));\nLog(i);\nLog(Inc(i));\n"
                            u"Log(Dec(i, 10));\nLog(i);\nsa := Split('a,b', ',');\nLog(SetLength(sa, 3));\n"
                            u"Log(Length(sa));\nLog(sa[1])"))
        << app.Errors();
    std::vector<std::string> texts;
    for (const TCVNValue& value : app.Run())
        texts.push_back(U8(value.GetAsString()));
    EXPECT_EQ(texts, (std::vector<std::string>{"5000000001", "5000000000", "4999999991", "3", "b"}));
}

// ---- JavaScript -----------------------------------------------------------------------------------------------------

namespace {

// A value as the script below prints it: numbers as JavaScript writes them, strings with "S", arrays with "A".
std::string ScriptText(const TCVNValue& AValue)
{
    // The prefix keeps the kinds apart: the number 42 prints as 42, the string as S42 and an array
    // of one element 42 as A42. A result of the right text but the wrong type therefore fails the
    // comparison.
    switch (AValue.GetType()) {
    case evtInteger: return std::to_string(AValue.GetAsInteger());
    case evtDouble: {
        const double value = AValue.GetAsDouble();
        // JavaScript prints a whole number without a fraction, so 4.0 has to become 4. The limit
        // keeps the conversion to int64_t within range, which is needed because a larger double
        // would not fit.
        if (value == std::floor(value) && std::fabs(value) < 1e15)
            return std::to_string(static_cast<int64_t>(value));
        char buffer[64];
        // to_chars without a precision gives the shortest text that reads back as the same double,
        // such as 2.5, which is also JavaScript's rule for choosing digits. It writes no
        // terminating zero, so the string is built from the end pointer.
        const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
        return std::string(buffer, result.ptr);
    }
    case evtBoolean: return AValue.GetAsBoolean() ? "true" : "false";
    case evtArray: return "A" + U8(AValue.JoinArray(u","));
    default: return "S" + U8(AValue.GetAsString());
    }
}

// The JavaScript half of ScriptText, with the same S and A marks. It expects an array named
// results to be defined before it.
const char* const ScriptPrinter = "for (const r of results)\n"
                                  "  console.log(typeof r === 'string' ? 'S' + r : Array.isArray(r) ? 'A' + "
                                  "r.join(',') : String(r));\n";

// The JavaScript of a checked call on constants: the built-in's function applied to its arguments'.
std::string CallScript(TCVNExprNode* AExpr)
{
    // Calls nest, so the arguments go through this function again: in Join(Split('a,b,c', ','),
    // '-') the inner call becomes the first argument of the outer one. Pi, written without
    // parentheses, still gets an empty pair, because in JavaScript the name alone would be the
    // function itself. The identifiers must have been assigned by FunctionsScript before.
    if (TCVNBuiltInRoutineDeclarationNode* builtIn = BuiltInOf(AExpr)) {
        std::string text = U8(builtIn->GetFullJavaScriptIdentifier()) + "(";
        if (auto* call = dynamic_cast<TCVNRoutineReferenceNode*>(AExpr))
            for (int32_t i = 0; i < call->FArgumentExprs->Count(); ++i)
                text += (i ? ", " : "") + CallScript(call->FArgumentExprs->GetExpr(i));
        return text + ")";
    }
    // Anything else, such as a constant or a sum like 0.1 + 0.2, writes its own JavaScript into a
    // fresh emitter.
    TCVNJavaScriptEmitter emitter;
    AExpr->EmitJavaScript(emitter);
    return U8(emitter.GetText());
}

// The functions of the built-ins the program references, as the program's JavaScript holds them.
std::string FunctionsScript(TBuiltInApp& AApp, bool ACompressed, std::vector<std::string>* ANames = nullptr)
{
    // The built-ins are found among the declarations of the program's interface, so both the
    // emitted functions and ANames follow the order of that table and not the order of the calls.
    TCVNJavaScriptEmitter emitter;
    emitter.SetCompressed(ACompressed);
    TCVNSectionDeclarationNodes& declarations = *AApp.ProgramNode()->ProgramInterface()->FDeclarations;
    for (int32_t i = 0; i < declarations.Count(); ++i)
        if (auto* builtIn = dynamic_cast<TCVNBuiltInRoutineDeclarationNode*>(declarations.GetNode(i))) {
            // The name is assigned before the test for emission, so a built-in has its identifier
            // even when its function is left out. A name that JavaScript reserves gets a leading
            // $, as it could not be used for a function.
            builtIn->AssignJavaScriptIdentifier(false);
            if (TCVNDeclarationNodesTable::IsJavaScriptReservedWord(builtIn->GetFullJavaScriptIdentifier()))
                builtIn->SetJavaScriptIdentifier(u"$" + builtIn->GetFullJavaScriptIdentifier());
            // Skips the built-ins the program has no use for, which keeps their functions out of
            // the script.
            if (!builtIn->IsEmitted())
                continue;
            builtIn->EmitJavaScript(emitter);
            if (ANames)
                ANames->push_back(U8(builtIn->FIdentifier));
        }
    return U8(emitter.GetText());
}

// Returns the exit status and the output of node. The process id in the file name keeps test
// processes that run at the same time from overwriting each other's scripts.
TNodeRun RunScript(const std::string& AScript, const std::string& AName)
{
    const std::string file = ::testing::TempDir() + "/cvnbuiltin_" + std::to_string(::getpid()) + "_" + AName + ".js";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before node opens it.
    std::ofstream(file) << AScript;
    // The first run just parses. A syntax error is reported with the whole script behind it, since
    // node's message alone says little about generated text.
    TNodeRun check = RunNode("--check " + file);
    if (check.Status != 0) {
        check.Output = "syntax: " + check.Output + AScript;
        return check;
    }
    TNodeRun run = RunNode(file);
    std::remove(file.c_str());
    return run;
}

} // namespace

// The virtual machine's results are the expected values, so no answer is written down here. The
// same calls are then made in JavaScript, and both outputs are compared line by line as one text.
TEST(CVNBuiltInRoutines, JavaScriptFunctionsGiveTheVirtualMachinesAnswers)
{
    if (!NodeAvailable())
        GTEST_SKIP() << "node is not installed";
    // Each call has constant arguments and returns one value. Dates are encoded and read with True
    // as the last argument, so those answers do not hang on the time zone of the machine.
    const char16_t* calls[] = {
        u"Abs(-3)", u"Abs(-2.5)", u"Max(1, 2.5)", u"Min(3, 2)", u"Ceil(2.1)", u"Floor(-2.1)", u"Round(2.4)", u"Round(2.5)", u"Round(-3.5)",
        u"DoubleToStr(0.1 + 0.2)", u"DoubleToStr(1e20)", u"DoubleToStr(-0.004, 2)", u"DoubleToStr(1 / 3)",
        u"IntToHex(-2, 4)", u"StrToInt('$FF')", u"StrToInt('-12')",
        u"Sqrt(16.0)", u"Power(2, 10)", u"Exp(0)", u"ArcTan2(1, 1)", u"Pi", u"Chr(65)", u"Ord('A')", u"Ord(True)",
        u"IntToStr(42)", u"IntToHex(255, 4)", u"DoubleToStr(2.5)", u"StrToInt('42')", u"StrToDouble('2.5')",
        u"Pos('c', 'abcabc')", u"Pos('c', 'abcabc', 4)", u"RPos('c', 'abcabc')", u"Copy('abcdef', 2, 3)",
        u"Copy('abcdef', 0, 2)", u"Copy('abcdef', 3)", u"Length('abc')", u"UpperCase('abc')", u"LowerCase('ABC')",
        u"SameText('ab', 'AB')", u"SameStr('ab', 'AB')", u"CompareStr('a', 'b')",
        u"CompareText('B', 'a')", u"Split('a,b,c', ',')", u"Split('abc')", u"Split('a,,b,', ',')",
        u"Split('', ',')", u"Split(',', ',')", u"Split('a,b,c', ',', 2)", u"Split('a,b,', ',', 0)", u"Join(Split('a,b,c', ','), '-')",
        u"Base64Encode('h\u00e9llo \u20ac')", u"Base64Decode(Base64Encode('h\u00e9llo \u20ac'))",
        u"CreateArray(1, 'x')", u"EncodeDate(2021, 3, 4, True)",
        u"DateTimeToISOStr(EncodeDateTime(2020, 1, 2, 3, 4, 5, 6, True))",
        u"ISOStrToDateTime('2020-01-02T03:04:05.006Z')", u"YearOf(EncodeDate(2021, 3, 4, True), True)",
        u"MonthOf(EncodeDate(2021, 3, 4, True), True)", u"WeekDayOf(EncodeDate(2021, 3, 7, True), True)",
        u"HourOf(EncodeDateTime(2020, 1, 2, 3, 4, 5, 6, True), True)"};
    // Statement n of the body, entry n of the log and line n of the output all belong to calls[n].
    // The separator goes before each statement but the first, and the clock calls are appended in
    // the same way.
    std::u16string body;
    for (const char16_t* call : calls)
        body += (body.empty() ? u"Log(" : u";\nLog(") + std::u16string(call) + u")";
    // The clock: local time and UTC differ by the zone's offset in both; the time of day lies on 1899-12-30.
    body += u";\nLog(Now(True));\nLog(Now);\nLog(Time)";
    TBuiltInApp app;
    ASSERT_TRUE(app.Compile(body)) << app.Errors();
    const std::vector<TCVNValue> logged = app.Run();
    // The count is asserted because a call that logged nothing would shift all later entries by
    // one. The 3 stands for the clock calls.
    ASSERT_EQ(logged.size(), std::size(calls) + 3);
    // The returned text is dropped. What counts is that the identifiers exist before CallScript
    // puts them into the calls below.
    FunctionsScript(app, false); // names the functions
    std::string expected, callsScript;
    for (size_t n = 0; n < std::size(calls); ++n) {
        expected += ScriptText(logged[n]) + "\n";
        callsScript += "  " + CallScript(app.Expr(static_cast<int32_t>(n))) + ",\n";
    }
    // The three clock values follow the listed calls: Now(True), Now and Time. They cannot be
    // compared directly, because node reads the clock later than the virtual machine did. What is
    // compared instead is the difference of the first two in whole minutes: 7200000 milliseconds,
    // for example, give 120.
    const size_t clock = std::size(calls);
    const int64_t offset = (logged[clock].GetAsInteger() - logged[clock + 1].GetAsInteger()) / 60000;
    const int64_t time = logged[clock + 2].GetAsInteger();
    // -2209161600000 is midnight of 1899-12-30 in milliseconds from 1970-01-01, that is 25569 days
    // of 86400000 each. A time of day has to lie within the one day that starts there.
    EXPECT_GE(time, -2209161600000);
    EXPECT_LT(time, -2209161600000 + 86400000);
    // The three clock calls become two lines: the offset, and the word true for the range check
    // that the script makes on its own Time.
    expected += std::to_string(offset) + "\ntrue\n";
    const auto nameOf = [&](size_t AIndex) {
        return U8(BuiltInOf(app.Expr(static_cast<int32_t>(AIndex)))->GetFullJavaScriptIdentifier());
    };
    const std::string now = nameOf(clock), timeName = nameOf(clock + 2);
    // Repeats the calculation above in JavaScript. Math.trunc drops the fraction towards zero just
    // as the integer division in C++ does. The upper bound -2209075200000 is the lower one plus a
    // day.
    callsScript += "  Math.trunc((" + now + "(true) - " + now + "()) / 60000),\n  (" + timeName +
                   "() >= -2209161600000 && " + timeName + "() < -2209075200000),\n";
    // The calls and the expected output are shared by both passes, so the compressed functions
    // must keep their names and give the same answers as the plain ones.
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        const std::string script =
            FunctionsScript(app, compressed) + "\nconst results = [\n" + callsScript + "];\n" + ScriptPrinter;
        const TNodeRun run = RunScript(script, compressed ? "compressed" : "plain");
        EXPECT_EQ(run.Status, 0) << run.Output;
        EXPECT_EQ(run.Output, expected) << script;
    }
}

TEST(CVNBuiltInRoutines, JavaScriptHoldsOnlyReferencedFunctionsAndTheirSoundForms)
{
    if (!NodeAvailable())
        GTEST_SKIP() << "node is not installed";
    TBuiltInApp app;
    // Compiled but not run: the test looks at the functions that these four calls bring into the
    // script. Length is used twice, for a String and for an array, and has to appear once.
    ASSERT_TRUE(app.Compile(u"Log(CreateObject(s));\nLog(VarType(v));\nLog(Length(s));\nLog(Length(a))"))
        << app.Errors();
    std::vector<std::string> names;
    const std::string functions = FunctionsScript(app, false, &names);
    // Each referenced routine once, and CreateMethod always.
    EXPECT_EQ(names, (std::vector<std::string>{"CreateMethod", "CreateObject", "Length", "VarType"}));
    // Searches the text of the functions themselves, so even an eval on a path that the script
    // below does not take would be found.
    EXPECT_EQ(functions.find("eval"), std::string::npos);
    // CreateObject parses JSON and runs nothing; VarType tells classes, objects and values apart.
    const std::string script = functions +
                               "const results = [\n"
                               "  createobject('{\"a\": [1, 2]}').a.length,\n"
                               "  (function() { try { createobject('(globalThis.ran = 1)'); return 'parsed'; }\n"
                               "                catch (e) { return e.name + (globalThis.ran ? ' ran' : ''); } })(),\n"
                               "  vartype(undefined), vartype([1]), vartype(true), vartype(2.5), vartype(3),\n"
                               "  vartype('s'), vartype({}), vartype(null), vartype(function() {}),\n"
                               "  (function() { function T() {} T.prototype.$c = T; return vartype(T.prototype) + '/' +"
                               " vartype(new T()); })(),\n"
                               "];\n" +
                               ScriptPrinter;
    // The script calls createobject and vartype by these literal names, which are the identifiers
    // that FunctionsScript assigned.
    const TNodeRun run = RunScript(script, "sound");
    EXPECT_EQ(run.Status, 0) << run.Output;
    // The array length 2 shows that the JSON was parsed. "SSyntaxError" without " ran" shows that
    // the assignment was refused and not carried out. The numbers are the VarType results in the
    // order of the calls: 0 for undefined, 1 for an array, 2 for a Boolean, 5 for 2.5, 10 for 3,
    // 13 for a string, 9 for an object and for null, 12 for a function. In "4/9" the prototype
    // holding $c counts as a class, and an instance that merely inherits it as an object.
    EXPECT_EQ(run.Output, "2\nSSyntaxError\n0\n1\n2\n5\n10\n13\n9\n9\n12\nS4/9\n") << script;
}

// Each assignment passes through CheckAssignCompatible, so compiling at all is the main result.
// Running it then shows that the values arrive in the variables.
TEST(CVNBuiltInRoutines, ResultsAssignToTheProgramsOwnTypes)
{
    // The result types are the same declarations the program's own "array of" types bind to.
    TBuiltInApp app;
    // Split gives an array of String, CreateArray and Copy an array of Variant, and Max(1, 2.5)
    // the wider type Double, each matching its target.
    ASSERT_TRUE(app.Compile(u"sa := Split('a,b', ',');\nav := CreateArray(1, 'x');\nav := Copy(av, 1);\n"
                            u"d := Max(1, 2.5);\nLog(d);\nLog(Join(sa, '+'))"))
        << app.Errors();
    const std::vector<TCVNValue> logged = app.Run();
    // The assignments log nothing, so the two entries come from the two Log statements.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].GetAsDouble(), 2.5);
    EXPECT_EQ(U8(logged[1].GetAsString()), "a+b");
    // The opposite case: Split returns an array, which a String variable must refuse. Any message
    // will do, as the wording is not compared.
    TBuiltInApp wrong;
    wrong.Compile(u"s := Split(s, ',')");
    EXPECT_NE(wrong.Errors(), "");
}
