// Tests of calls into native code and of parameter lists: the external instruction each kind of external call
// creates, parameter groups with their defaults, read-only flags, order errors and argument matching.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <stdlib.h>

#include "foundation/cvnstring.h"
#include "language/syntax/cvnblocknode.h"
#include "language/syntax/cvnexprnode.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnroutinedecl.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/syntax/cvnunitnode.h"
#include "platform/reflection.h"
#include "tests/language/unitkit.h"
#include "vm/cvnexternalinstr.h"
#include "vm/cvnstatementinstr.h"

namespace {

// A routine or method declaration that answers whether it has a result.
template <class TBase> class TResultRoutine : public TBase {
public:
    // Passes no resolver to the base, because these nodes are built by hand and never parsed. The
    // result flag is fixed here, so a test chooses function or procedure without writing a
    // heading.
    TResultRoutine(TCVNDeclarationType AType, bool AResult) : TBase(nullptr, AType), FResult(AResult) {}
    bool GetHasResult() const override { return FResult; }

private:
    bool FResult;
};

using TRoutine = TResultRoutine<TCVNRoutineDeclarationNode>;
using TMethod = TResultRoutine<TCVNClassRoutineDeclarationNode>;

// A call node bound to ADeclaration (not listed in its references) with ACount constant arguments.
template <class TNode> std::unique_ptr<TNode> Call(TCVNDeclarationNode* ADeclaration, const char16_t* AName)
{
    // No parser or name lookup takes part: the identifier and the declaration are set directly.
    // The declaration stays owned by the caller, which keeps it alive as a local for as long as
    // the node is used.
    auto node = std::make_unique<TNode>(nullptr);
    node->FIdentifier = AName;
    node->FDeclaration = ADeclaration;
    return node;
}

// The constants carry no value, as only their number matters to the callers: InstructionName
// passes on the list's count and never looks at an argument.
void AddArguments(TCVNRoutineReferenceNode& ACall, int32_t ACount)
{
    for (int32_t i = 0; i < ACount; ++i)
        ACall.AddArgument(std::make_unique<TCVNConstantExprNode>(nullptr));
}

// The external instruction class the call node would create, without "TCVNExternal" in front ("none": none).
std::string InstructionName(TCVNExprNode& ANode)
{
    // A plain name is a TCVNVariableReferenceNode, so this cast gives null and the count passed on
    // is 0. A name without a list and a call with an empty list therefore ask with the same count
    // and differ only in the node's class.
    auto* call = dynamic_cast<TCVNRoutineReferenceNode*>(&ANode);
    const std::string_view name = ExternalCallInstructionName(static_cast<TCVNReferenceExprNode&>(ANode),
                                                              call ? call->FArgumentExprs->Count() : 0);
    // The prefix "TCVNExternal" has 12 characters, so "TCVNExternalFunctionCallInstruction"
    // becomes "FunctionCallInstruction". The empty name has to be sorted out first, since
    // substr(12) throws on a string shorter than that.
    return name.empty() ? std::string("none") : std::string(name.substr(12));
}

} // namespace

TEST(CVNCalls, ExternalCallsCreateTheirExternalInstructions)
{
    TRoutine function(dtExternal, true);
    TRoutine procedure(dtExternal, false);
    TRoutine internalFunction(dtNormal, true);
    TCVNClassTypeDeclarationNode nativeClass(nullptr, dtExternal);
    TCVNClassTypeDeclarationNode ownClass(nullptr, dtNormal);
    // The methods are all dtNormal, so their own type does not make them external. What counts is
    // the class they belong to: method and ownMethod differ only in FClassTypeDeclaration, yet one
    // expects a method call instruction and the other "none".
    TMethod method(dtNormal, true);
    method.FClassTypeDeclaration = &nativeClass;
    TMethod methodProcedure(dtNormal, false);
    methodProcedure.FClassTypeDeclaration = &nativeClass;
    // Declared without a result like methodProcedure, but its method type makes it expect the
    // function form of the instruction, because constructing an object yields a value.
    TMethod constructor(dtNormal, false);
    constructor.FClassTypeDeclaration = &nativeClass;
    constructor.FMethodType = mtConstructor;
    TMethod ownMethod(dtNormal, true);
    ownMethod.FClassTypeDeclaration = &ownClass;
    TCVNVariableDeclarationNode variable(nullptr, dtExternal);
    TCVNClassPropertyDeclarationNode property(nullptr);

    const struct {
        TCVNDeclarationNode* Declaration;
        int32_t Arguments; // -1: a name without an argument list
        const char* Expected;
    } cases[] = {
        {&function, -1, "FunctionCallInstruction"},
        {&function, 2, "FunctionCallInstruction"},
        {&procedure, -1, "ProcedureCallInstruction"},
        {&procedure, 1, "ProcedureCallInstruction"},
        {&method, 0, "MethodFunctionCallInstruction"},
        {&method, -1, "MethodFunctionCallInstruction"},
        {&methodProcedure, 1, "MethodProcedureCallInstruction"},
        {&constructor, 0, "MethodFunctionCallInstruction"},
        {&internalFunction, 1, "none"},
        {&ownMethod, -1, "none"},
    };
    // The nodes are rebuilt for each row and die with it, while the declarations above outlive the
    // whole loop. The nodes hold plain pointers to them, so the declarations must stay in the
    // enclosing scope.
    for (const auto& test : cases) {
        std::string name;
        // A negative count selects the node class for a bare name, so each routine kind can be
        // asked both ways. For function, -1 and 2 must give the same instruction name.
        if (test.Arguments < 0) {
            auto node = Call<TCVNVariableReferenceNode>(test.Declaration, u"F");
            name = InstructionName(*node);
        } else {
            auto node = Call<TCVNRoutineReferenceNode>(test.Declaration, u"F");
            AddArguments(*node, test.Arguments);
            name = InstructionName(*node);
        }
        EXPECT_EQ(name, test.Expected) << test.Arguments;
    }

    // The accessors of an external global variable (declared external by the program) stand for the variable.
    for (const auto& [name, expected] : {std::pair{u"__Get__Variable__", "GetVariableInstruction"},
                                         std::pair{u"__Set__Variable__", "SetVariableInstruction"}}) {
        // Both accessors are bound to the same result-less procedure, so the reader's instruction
        // cannot come from the declaration having a result. The two cases differ in the accessor
        // name and in the argument count.
        auto accessor = Call<TCVNRoutineReferenceNode>(&procedure, name);
        accessor->FTransformedVariableDeclaration = &variable;
        // The comparison goes through std::string because expected is a const char*, and comparing
        // two of those would compare addresses. Only the setter takes an argument, the value to
        // store.
        if (std::string(expected) == "SetVariableInstruction")
            AddArguments(*accessor, 1);
        EXPECT_EQ(InstructionName(*accessor), expected);
        // The node still has the procedure as its FDeclaration; the transformed variable must take
        // precedence over it as the effective declaration.
        EXPECT_EQ(accessor->GetEffectiveDeclaration(), &variable);
    }

    // The accessors of a native class property: readers and writers, plain and indexed.
    const struct {
        // The result tells readers from writers and the count tells plain from indexed. A reader
        // goes from 0 arguments to 1 with an index, a writer from 1, the value, to 2, the index
        // and the value.
        TMethod* Accessor;
        int32_t Arguments;
        const char* Expected;
    } accessors[] = {
        {&method, 0, "GetClassPropertyInstruction"},
        {&method, 1, "GetClassArrayPropertyInstruction"},
        {&methodProcedure, 1, "SetClassPropertyInstruction"},
        {&methodProcedure, 2, "SetClassArrayPropertyInstruction"},
    };
    for (const auto& test : accessors) {
        // All four rows use the same identifier, so the name cannot influence which instruction is
        // chosen. Setting FTransformedPropertyDeclaration turns what would be a method call into a
        // property access.
        auto node = Call<TCVNRoutineReferenceNode>(test.Accessor, u"GetValue");
        node->FTransformedPropertyDeclaration = &property;
        AddArguments(*node, test.Arguments);
        EXPECT_EQ(InstructionName(*node), test.Expected) << test.Arguments;
        EXPECT_EQ(node->GetEffectiveDeclaration(), &property);
    }
}

// ---- Kit: programs with routine headings, global variables and call statements --------------------------------------

namespace {

// The headings of routines whose bodies the tests do not need: no implementation is looked for.
template <class TBase> class TBodiless : public TBase {
public:
    using TBase::TBase;
    void CheckImplementation() override {}
};

// Filled by TCallStatement::Check in the order the statements are checked, so Calls[n] is the n-th
// call statement of the body. The pointers are owned by those statements and are valid only while
// their app lives. Every new TCallApp empties the list, so finish with one app's calls before
// creating another.
inline std::vector<TCVNExprNode*> Calls;

// A statement that is one expression (a call), checked and rewritten as a call statement is.
class TCallStatement : public TCVNStatementNode {
public:
    using TCVNStatementNode::TCVNStatementNode;
    void Build(TCVNNodeBuilder& ABuilder) override
    {
        TCVNNode::Build(ABuilder);
        // The builder's block kinds change as parsing moves on, so they are copied at the moment
        // this statement is built. Reading them later would give the kinds of some other place in
        // the source.
        Kinds = ABuilder.BlockTypes();
        Expr = ABuilder.BuildExpression(FResolver);
        Expr->FUpper = this;
    }
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override
    {
        AEmitter.EmitIndentation();
        Expr->EmitJavaScript(AEmitter);
        AEmitter.Emit(u";");
        AEmitter.EmitNewLine();
    }
    // TransformExpr takes ownership and may hand back a different node, so the link to this
    // statement is set again afterwards. The pointer is recorded last: taken any earlier, it could
    // refer to a node that the transformation has replaced.
    void Check() override
    {
        Expr->Check();
        Expr = TransformExpr(std::move(Expr));
        Expr->FUpper = this;
        Calls.push_back(Expr.get());
    }
    TCVNExprNodePtr Expr;
    TCVNBlockTypes Kinds = 0; // the builder's block kinds where the statement stands
};

struct TCallApp : unitkit::TCompiledApp {
    explicit TCallApp(TCVNApplicationType AType = atServerApplication) : unitkit::TCompiledApp(u"Shop", AType)
    {
        // Drops the pointers left by an earlier app, whose nodes may already be gone, so that the
        // indexes of this program's calls start at 0.
        Calls.clear();
        Classes.UseCompilerReferences();
        TCVNCompilerClasses& classes = CVNCompilerClasses();
        // The factories are replaced after UseCompilerReferences, so that nothing it registers can
        // displace them. From here on, function and procedure headings are parsed as TBodiless
        // nodes, which lets the sources declare routines without bodies.
        classes.Declarations[dkFunctionDeclaration] =
            [](TCVNNode* AResolver, TCVNDeclarationType AType) -> std::unique_ptr<TCVNSectionDeclarationNode> {
            return std::make_unique<TBodiless<TCVNFunctionDeclarationNode>>(AResolver, AType);
        };
        classes.Declarations[dkProcedureDeclaration] =
            [](TCVNNode* AResolver, TCVNDeclarationType AType) -> std::unique_ptr<TCVNSectionDeclarationNode> {
            return std::make_unique<TBodiless<TCVNProcedureDeclarationNode>>(AResolver, AType);
        };
        // Makes each call statement the parser meets a TCallStatement, which is what fills Calls
        // and records the block kinds.
        classes.Nodes.Call = [](TCVNNode* AResolver, TCVNStatementNode* AUpper) -> TCVNStatementNodePtr {
            return std::make_unique<TCallStatement>(AResolver, AUpper);
        };
    }
    // Compiles ProjectWithLib's program.
    bool Compile(const std::u16string& ADeclarations, const std::u16string& ABody = u"",
                 const std::u16string& AInterface = u"")
    {
        ProjectWithLib(ADeclarations, ABody, AInterface);
        return App->Compile(false);
    }
    // Messages without the unit name: "line:column text" each.
    std::string Errors() const
    {
        // Each message ends with a newline, so several can be compared as one text, and an empty
        // string means that nothing was reported.
        std::string text;
        for (int32_t i = 0; i < App->MessageCount(); ++i)
            text += std::to_string(App->Message(i)->Line()) + ":" + std::to_string(App->Message(i)->Column()) + " " +
                    unitkit::U8(App->Message(i)->MessageText()) + "\n";
        return text;
    }
    // The section declarations of the program named AName, in order.
    std::vector<TCVNDeclarationNode*> Declarations(const char16_t* AName) const
    {
        std::vector<TCVNDeclarationNode*> found;
        // The program's own table comes first, and Lib is asked only when the program has no entry
        // at all for the name; the two are never merged. An unknown name leaves list null and
        // gives an empty vector, not a failure.
        TCVNNodes* list = ProgramNode()->FDeclarationsTable->FindNodes(AName);
        if (!list && Lib)
            list = UnitNode(Lib)->FDeclarationsTable->FindNodes(AName);
        for (int32_t i = 0; list && i < list->Count(); ++i)
            found.push_back(static_cast<TCVNDeclarationNode*>(list->GetNode(i)));
        return found;
    }
    template <class T> T* Declaration(const char16_t* AName, size_t AIndex = 0) const
    {
        // Null covers both an index past the last declaration of that name and a declaration of
        // another class, so one check by the caller catches either. AIndex counts overloads in the
        // order of Declarations.
        std::vector<TCVNDeclarationNode*> found = Declarations(AName);
        return AIndex < found.size() ? dynamic_cast<T*>(found[AIndex]) : nullptr;
    }
};

using unitkit::Text;

} // namespace

TEST(CVNParameters, GroupsShareTheirTypeAndEachGetsItsOwnDefault)
{
    // A browser application compiles these external headings without any native routine being
    // registered for them, which keeps the test to the headings alone.
    TCallApp app(atBrowserApplication);
    ASSERT_TRUE(app.Compile(u"external function F(const s, t: String; a, b: Integer = 1): Integer;\n"
                            u"external procedure P;\nexternal procedure Q(x: Double);\n"))
        << app.Errors();
    auto* f = app.Declaration<TCVNRoutineHeadingNode>(u"F");
    ASSERT_NE(f, nullptr);
    TCVNParameterDeclarationNodes& parameters = *f->FParameters;
    // The four named parameters s, t, a and b, followed by the result as the fifth entry at index
    // 4.
    ASSERT_EQ(parameters.Count(), 5);
    TCVNParameterDeclarationNode* a = parameters.GetParameterDeclaration(2);
    TCVNParameterDeclarationNode* b = parameters.GetParameterDeclaration(3);
    ASSERT_TRUE(a->FDefaultExpr && b->FDefaultExpr);
    // The group "a, b: Integer = 1" is written once, but each parameter owns its default
    // expression and needs a node of its own. The type declaration is shared, as the check on
    // GetTypeDeclaration below shows.
    EXPECT_NE(a->FDefaultExpr.get(), b->FDefaultExpr.get());
    EXPECT_EQ(Text(b->FDefaultExpr->GetText()), "1");
    EXPECT_EQ(b->GetTypeDeclaration(), a->GetTypeDeclaration());
    // The const prefix covers its whole group, so s and t are both read-only, and it ends at the
    // semicolon, so a is not.
    EXPECT_FALSE(a->FIsReadOnly);
    EXPECT_TRUE(parameters.GetParameterDeclaration(0)->FIsReadOnly);
    EXPECT_TRUE(parameters.GetParameterDeclaration(1)->FIsReadOnly);
    EXPECT_EQ(parameters.GetResultDeclaration(), parameters.GetParameterDeclaration(4));
    // Of the 5 entries, 4 remain without the result, and 2 of those, s and t, have no default.
    // That is the smallest number of arguments a call of F can have.
    EXPECT_EQ(parameters.GetNonResultCount(), 4);
    EXPECT_EQ(parameters.GetNonResultNonDefaultCount(), 2);
    EXPECT_EQ(b->GetWriteStackIndex(), 3);

    // The texts: the heading, the binding's parameter text and the result's own text.
    EXPECT_EQ(Text(f->GetAsString()),
              "external function F(const s: String; const t: String; a: Integer = 1; b: Integer = 1): Integer");
    // Compared with the heading, this form leaves out the defaults and the result but keeps the
    // const prefixes and the names.
    EXPECT_EQ(Text(parameters.GetAsString(false, true)),
              "const s: String; const t: String; a: Integer; b: Integer");
    EXPECT_EQ(Text(parameters.GetResultDeclaration()->GetAsString(true, false)), ": Integer");
    EXPECT_EQ(Text(app.Declaration<TCVNRoutineHeadingNode>(u"P")->GetAsString()), "external procedure P");
    EXPECT_EQ(Text(app.Declaration<TCVNRoutineHeadingNode>(u"Q")->GetAsString()), "external procedure Q(x: Double)");
    EXPECT_TRUE(f->HasResult());
    EXPECT_FALSE(app.Declaration<TCVNRoutineHeadingNode>(u"P")->HasResult());

    // The agreed parameter view: every parameter in order, the result last.
    std::vector<TCVNDeclarationNode*> list;
    f->GetParameterDeclarations(list);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list.back(), parameters.GetResultDeclaration());
    EXPECT_TRUE(f->GetHasResult());
}

TEST(CVNParameters, DefaultOrderDuplicatesAndConstantDefaultsAreReported)
{
    // Positions are line and column, both counted from 1. In the first row "external procedure P("
    // takes 21 characters and "a: Integer = 1; " another 16, so b stands in column 38. In the row
    // with "b, c" only b is reported, since c follows a parameter without a default. The duplicate
    // row shows that A and a are the same name.
    const struct {
        const char16_t* Declarations;
        const char* Errors;
    } cases[] = {
        {u"external procedure P(a: Integer = 1; b: Integer);\n",
         "2:38 Non-default parameter declaration b cannot follow default parameter declarations\n"},
        {u"external procedure P(a: Integer = 1; b: Integer = 2);\n", ""},
        // Each parameter right after a defaulted one.
        {u"external procedure P(a: Integer = 1; b, c: Integer);\n",
         "2:38 Non-default parameter declaration b cannot follow default parameter declarations\n"},
        {u"external procedure P(a: Integer; A: String);\n", "2:34 Duplicate declaration A found\n"},
        {u"external procedure P(a: Integer = 'x');\n",
         "2:35 Invalid expression type found, expected integer, enumeration, or variant\n"},
    };
    for (const auto& test : cases) {
        TCallApp app(atBrowserApplication);
        // The result of Compile is ignored because most rows are meant to fail; the message text
        // decides. Each row has its own app, so messages do not pile up from one row to the next.
        app.Compile(test.Declarations);
        EXPECT_EQ(app.Errors(), test.Errors) << Text(test.Declarations);
    }
}

// ---- Calls ----------------------------------------------------------------------------------------------------------

namespace {

// The order of the F headings matters: the tests refer to them by index, 0 for Integer, 1 for
// Double, 2 for String and 3 for TObject. The text is used as Lib's interface, so the variables
// are visible to the program's body as well.
const char16_t* const OverloadDeclarations = u"function F(a: Integer): Integer;\n"
                                             u"function F(a: Double): Double;\n"
                                             u"function F(a: String): String;\n"
                                             u"function F(a: TObject): Boolean;\n"
                                             u"function G(a: Integer; b: Integer = 5): Integer;\n"
                                             u"var\n  i: Integer;\n  d: Double;\n  s: String;\n  o: TObject;\n";

} // namespace

TEST(CVNCalls, OverloadsAreChosenByTheArgumentTypes)
{
    TCallApp app;
    ASSERT_TRUE(app.Compile(u"", u"F(i);\nF(d);\nF(s);\nF(o);\nF(1.5);\nG(1);\nG(1, 2)", OverloadDeclarations))
        << app.Errors();
    ASSERT_EQ(Calls.size(), 7u);
    const std::vector<TCVNDeclarationNode*> overloads = app.Declarations(u"F");
    ASSERT_EQ(overloads.size(), 4u);
    // Covers the first five calls only, the ones to F; Calls[5] and Calls[6] go to G. The literal
    // 1.5 in the fifth call must choose the Double overload, index 1, just as the variable d does.
    const size_t chosen[] = {0, 1, 2, 3, 1};
    for (size_t n = 0; n < std::size(chosen); ++n) {
        auto* call = dynamic_cast<TCVNRoutineReferenceNode*>(Calls[n]);
        ASSERT_NE(call, nullptr) << n;
        EXPECT_EQ(call->FDeclaration, overloads[chosen[n]]) << n;
        EXPECT_EQ(call->GetTypeDeclaration(), overloads[chosen[n]]->GetTypeDeclaration()) << n;
    }
    // The arguments know the parameters they go to.
    auto* g = static_cast<TCVNRoutineReferenceNode*>(Calls[6]);
    auto* parameters = app.Declaration<TCVNRoutineHeadingNode>(u"G")->FParameters.get();
    // In G(1, 2) the second argument goes to b, the parameter at index 1, so position decides even
    // though b has a default.
    EXPECT_EQ(g->FArgumentExprs->GetExpr(1)->GetReceivingDeclaration(), parameters->GetParameterDeclaration(1));
    // Each argument computes straight into the new frame's parameter slot of its index.
    for (int32_t n = 0; n < 2; ++n) {
        TCVNExprNode* argument = g->FArgumentExprs->GetExpr(n);
        EXPECT_EQ(argument->GetResultLocation(), ioParam) << n;
        EXPECT_EQ(argument->GetResultStackIndex(), n) << n;
    }
    // The argument of F(i) is a variable, which already has a place of its own, yet its result
    // must still be directed to parameter slot 0 like that of a constant.
    TCVNExprNode* variableArgument = static_cast<TCVNRoutineReferenceNode*>(Calls[0])->FArgumentExprs->GetExpr(0);
    EXPECT_EQ(variableArgument->GetResultLocation(), ioParam);
    EXPECT_EQ(variableArgument->GetResultStackIndex(), 0);

    // Argument matching: defaults fill missing arguments, one argument too many fails at once.
    EXPECT_TRUE(parameters->AcceptsArguments(static_cast<TCVNRoutineReferenceNode*>(Calls[5])->FArgumentExprs.get()));
    EXPECT_TRUE(parameters->AcceptsArguments(g->FArgumentExprs.get()));
    EXPECT_FALSE(app.Declaration<TCVNRoutineHeadingNode>(u"F")->FParameters->AcceptsArguments(g->FArgumentExprs.get()));
    // A null list means no arguments at all, and G cannot do without a, which has no default.
    EXPECT_FALSE(parameters->AcceptsArguments(nullptr));
}

TEST(CVNCalls, CallsThatFitNoDeclarationAndTypeCastCountsAreReported)
{
    // One argument too many, one too few and an unknown name all give the same message at the
    // start of the call. A type cast takes exactly one operand and is reported inside: at the
    // first argument, column 9, for "Integer(1, 2)", and at the parenthesis, column 8, when there
    // is no argument.
    const struct {
        const char16_t* Body;
        const char* Errors;
    } cases[] = {
        {u"F(i, i)", "4:1 Cannot find a function, procedure, or method declaration that matches the F reference\n"},
        {u"G()", "4:1 Cannot find a function, procedure, or method declaration that matches the G reference\n"},
        {u"Nothing(1)",
         "4:1 Cannot find a function, procedure, or method declaration that matches the Nothing reference\n"},
        {u"Integer(1, 2)", "4:9 Expected 1 arguments, but instead found 2 arguments\n"},
        {u"Integer()", "4:8 Expected 1 arguments, but instead found 0 arguments\n"},
    };
    for (const auto& test : cases) {
        TCallApp app;
        app.Compile(u"", test.Body, OverloadDeclarations);
        EXPECT_EQ(app.Errors(), test.Errors) << Text(test.Body);
    }
}

TEST(CVNCalls, OverloadsAndEmittedNamesWriteTheirJavaScript)
{
    TCallApp app(atBrowserApplication);
    ASSERT_TRUE(app.Compile(u"external procedure Alert(const AText: String) emit window.alert;\n",
                            u"F(s);\nAlert(s);\nG(i, 2)", OverloadDeclarations))
        << app.Errors();
    const std::vector<TCVNDeclarationNode*> overloads = app.Declarations(u"F");
    // Identifiers are assigned explicitly before anything reads them. The first overload keeps the
    // plain name and the overload at index n gets the suffix "_n"; the plain name is read back and
    // not spelled out, so the test does not depend on how it is formed.
    for (TCVNDeclarationNode* declaration : overloads)
        declaration->AssignJavaScriptIdentifier(false);
    const std::string first = Text(overloads[0]->GetFullJavaScriptIdentifier());
    EXPECT_EQ(Text(overloads[1]->GetFullJavaScriptIdentifier()), first + "_1");
    EXPECT_EQ(Text(overloads[2]->GetFullJavaScriptIdentifier()), first + "_2");
    EXPECT_EQ(Text(overloads[3]->GetFullJavaScriptIdentifier()), first + "_3");
    auto* alert = app.Declaration<TCVNRoutineHeadingNode>(u"Alert");
    alert->AssignJavaScriptIdentifier(false);
    EXPECT_EQ(Text(alert->GetFullJavaScriptIdentifier()), "window.alert");
    // The emitted name replaces the identifier in JavaScript only. In the heading's text the
    // Pascal-style name stays, and the emit clause comes before the parameter list although the
    // source has it after.
    EXPECT_EQ(Text(alert->GetAsString()), "external procedure Alert emit window.alert(const AText: String)");

    // The calls below also write the names of the two variables and of G, so these need their
    // identifiers before the emitter runs.
    for (const char16_t* name : {u"s", u"i", u"G"})
        app.Declarations(name)[0]->AssignJavaScriptIdentifier(false);
    const std::string s = Text(app.Declarations(u"s")[0]->GetFullJavaScriptIdentifier());
    const std::string i = Text(app.Declarations(u"i")[0]->GetFullJavaScriptIdentifier());
    const std::string g = Text(app.Declarations(u"G")[0]->GetFullJavaScriptIdentifier());
    for (bool compressed : {false, true}) {
        const std::string blank = compressed ? "" : " ";
        // F(s) resolves to the String overload at index 2, hence the suffix "_2". Compression only
        // affects the blank after the comma here: G(i, 2) ends in "2)" directly after the comma
        // when compressed and after one blank otherwise.
        const std::string expected[] = {first + "_2(" + s + ")", "window.alert(" + s + ")",
                                        g + "(" + i + "," + blank + "2)"};
        for (size_t n = 0; n < std::size(expected); ++n) {
            TCVNJavaScriptEmitter emitter;
            emitter.SetCompressed(compressed);
            Calls[n]->EmitJavaScript(emitter);
            EXPECT_EQ(Text(emitter.GetText()), expected[n]);
        }
    }
}

// ---- External declarations bound to the registered native globals --------------------------------------------------

namespace {

class TCallGlobals : public TNativeObject {
public:
    int64_t Counter = 0;
};

// The global class of the tests: Twice(const AValue: Integer): Integer, Reset and the variable Counter.
void DefineCallGlobals()
{
    // The reflection registry is shared by the whole process, so the class may be defined only
    // once, even when the test body runs repeatedly.
    static std::once_flag once;
    std::call_once(once, [] {
        TNativeClassType& globals = SharedNativeReflection().DefineClass<TCallGlobals>(u"TCallGlobals", nullptr);
        TNativeMethod twice;
        twice.Name = u"Twice";
        twice.Kind = nmkFunction;
        twice.ResultType = NativeTypes::Integer();
        // Name, type and const flag must all agree with the source declaration, as the failing
        // rows of the binding test show: a missing const or another parameter name prevents the
        // binding.
        twice.Parameters.push_back(TNativeParameter{u"AValue", NativeTypes::Integer(), npfConst});
        twice.Invoker = [](const TNativeReceiver&, std::span<TNativeValue> A) {
            return TNativeValue::FromInteger(2 * A[0].AsInteger());
        };
        globals.AddMethod(std::move(twice));
        // Sets neither a kind nor a result type, unlike Twice, and the program declares it as a
        // procedure. Its invoker therefore returns an empty value.
        TNativeMethod reset;
        reset.Name = u"Reset";
        reset.Invoker = [](const TNativeReceiver& R, std::span<TNativeValue>) {
            dynamic_cast<TCallGlobals*>(R.Instance)->Counter = 0;
            return TNativeValue();
        };
        globals.AddMethod(std::move(reset));
        TNativeProperty counter;
        counter.Name = u"Counter";
        counter.Type = NativeTypes::Integer();
        // The receiver must hold a TCallGlobals instance, since the value is read from that
        // object's Counter field on each call.
        counter.Getter = [](const TNativeReceiver& R) {
            return TNativeValue::FromInteger(dynamic_cast<TCallGlobals*>(R.Instance)->Counter);
        };
        globals.AddProperty(counter);
    });
}

} // namespace

TEST(CVNCalls, ExternalDeclarationsBindToTheRegisteredGlobals)
{
    DefineCallGlobals();
    // Routines are reported at column 10, right after "external ", and variables at their name:
    // two blanks and "external " put Absent in column 12. In the rows with two declarations the
    // valid Twice adds no message of its own.
    const struct {
        const char16_t* Declarations;
        const char* Errors;
    } cases[] = {
        {u"external function Twice(const AValue: Integer): Integer;\nexternal procedure Reset;\n"
         u"var\n  external Counter: Integer;\n",
         ""},
        // Reported at the declaration (its keyword, for a routine).
        {u"external function Twice(AValue: Integer): Integer;\n",
         "2:10 Cannot bind to external function/procedure Twice\n"},
        {u"external function Twice(const AOther: Integer): Integer;\n",
         "2:10 Cannot bind to external function/procedure Twice\n"},
        {u"external procedure Missing;\nexternal function Twice(const AValue: Integer): Integer;\n",
         "2:10 Cannot bind to external function/procedure Missing\n"},
        {u"var\n  external Absent: Integer;\nexternal function Twice(const AValue: Integer): Integer;\n",
         "3:12 Cannot bind to external variable Absent\n"},
    };
    for (const auto& test : cases) {
        TCallApp app;
        // The binding takes place during Compile, so the class has to be defined and registered
        // with the app before that.
        app.App->RegisterExternalGlobal(typeid(TCallGlobals), u"__Globals__");
        app.Compile(test.Declarations, u"Twice(21)");
        EXPECT_EQ(app.Errors(), test.Errors) << Text(test.Declarations);
        // A non-empty text means that the row was meant to fail. Its declarations did not bind, so
        // there is nothing further to check.
        if (*test.Errors)
            continue;
        auto* twice = app.Declaration<TCVNRoutineHeadingNode>(u"Twice");
        ASSERT_NE(twice, nullptr);
        EXPECT_NE(twice->FExternalData, 0);
        EXPECT_NE(twice->FExternalMember, nullptr);
        auto* counter = app.Declaration<TCVNGlobalVariableDeclarationNode>(u"Counter");
        ASSERT_NE(counter, nullptr);
        EXPECT_NE(counter->FExternalData, 0);
        // The compiled call creates the external call instruction.
        ASSERT_EQ(Calls.size(), 1u);
        // The call is compiled and its instruction created, but not executed, so Twice never runs.
        // The returned pointer owns the instruction for the rest of the iteration.
        TCVNInstructionPtr instruction = Calls[0]->CreateExprInstruction(false);
        EXPECT_NE(dynamic_cast<TCVNExternalFunctionCallInstruction*>(instruction.get()), nullptr);
    }
}

namespace {

// A folder holding the recording application module as Good.so, removed with the object.
struct TCallsModuleFolder {
    TCallsModuleFolder()
    {
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and the
        // string holds the real folder name afterwards. A fresh folder per object keeps parallel
        // runs apart.
        std::string pattern = ::testing::TempDir() + "cvncalls-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        Path = pattern;
        // The file takes its name from the clause "module Good" in the sources, so the search path
        // can lead from that name to this copy.
        std::filesystem::copy_file(CVN_TEST_APP_MODULE, Path / "Good.so");
    }
    ~TCallsModuleFolder()
    {
        // The overload with an error code is used because a destructor must not throw; a folder
        // that cannot be removed is simply left behind.
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    std::filesystem::path Path;
};

} // namespace

TEST(CVNCalls, ExternalDeclarationsOfAUnitBindToTheirModule)
{
    // Created before the apps of the loop, so it is destroyed after them and the module file
    // exists for as long as any app may use it.
    TCallsModuleFolder folder;
    const struct {
        const char16_t* Interface;
        const char* Errors;
    } cases[] = {
        {u"external function Echo(const AValue: Variant): Variant module Good;\n"
         u"var\n  external Counter: Integer module Good;\n",
         ""},
        // The module compares the parameter text: names and prefixes.
        {u"external function Echo(AValue: Variant): Variant module Good;\n",
         "3:10 Cannot bind to external function/procedure Echo\n2:6 Cannot compile the referenced unit Lib\n"},
        {u"external function Echo(const AOther: Variant): Variant module Good;\n",
         "3:10 Cannot bind to external function/procedure Echo\n2:6 Cannot compile the referenced unit Lib\n"},
        {u"external function Echo(const AValue: Variant): Variant module Good;\n"
         u"var\n  external Absent: Integer module Good;\n",
         "5:12 Cannot bind to external variable Absent\n2:6 Cannot compile the referenced unit Lib\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(Text(test.Interface));
        TCallApp app;
        // The folder must be on the search path before Compile, because the module is needed while
        // the unit's declarations are being bound.
        app.App->LibrarySearchPaths()->AddPath(UTF8ToString(folder.Path.string()));
        // A unit that fails stops the compilation of the program that uses it.
        bool compiled = false;
        try {
            compiled = app.Compile(u"", u"Echo(21)", test.Interface);
        } catch (const Exception&) {
        }
        // Compiled stays false both when Compile returns false and when it throws, so this holds
        // for either way of failing.
        EXPECT_EQ(compiled, !*test.Errors);
        EXPECT_EQ(app.Errors(), test.Errors);
        if (*test.Errors)
            continue;
        auto* echo = app.Declaration<TCVNRoutineHeadingNode>(u"Echo");
        ASSERT_NE(echo, nullptr);
        EXPECT_EQ(echo->FExternalData, 1); // the module's handle of Echo
        auto* counter = app.Declaration<TCVNGlobalVariableDeclarationNode>(u"Counter");
        ASSERT_NE(counter, nullptr);
        EXPECT_NE(counter->FExternalData, 0);
        ASSERT_EQ(Calls.size(), 1u);
        TCVNInstructionPtr instruction = Calls[0]->CreateExprInstruction(false);
        EXPECT_NE(dynamic_cast<TCVNExternalFunctionCallInstruction*>(instruction.get()), nullptr);
    }
}

// ---- Statement lists and blocks -------------------------------------------------------------------------------------

namespace {

struct TBlockApp : TCallApp {
    // The block classes are added once the TCallApp constructor has set up the class table, so
    // begin and try statements are parsed along with the recorded calls.
    TBlockApp() : TCallApp(atBrowserApplication) { RegisterBlockClasses(CVNCompilerClasses().Nodes); }
    TCVNStatementNode* Statement(int32_t AIndex) const
    {
        // Counts only the statements directly in the program block. For BlockBody, 0 is the begin
        // block, 1 try/except, 2 try/finally, 3 the empty begin block and 4 the call F(7).
        return ProgramNode()->FProgramBlock->GetStatementNode(AIndex);
    }
};

// Line 4 on (line 2 declares F, line 3 opens the program block).
const char16_t* const BlockBody = u"begin\n"        // 4
                                  u"  F(1);\n"      // 5
                                  u"\n"             // 6
                                  u"  F(2)\n"       // 7
                                  u"end;\n"         // 8
                                  u"try\n"          // 9
                                  u"  F(3)\n"       // 10
                                  u"except\n"       // 11
                                  u"  F(4); F(5)\n" // 12
                                  u"end;\n"         // 13
                                  u"try\n"          // 14
                                  u"finally\n"      // 15
                                  u"  F(6)\n"       // 16
                                  u"end;\n"         // 17
                                  u"begin\n"        // 18
                                  u"end;\n"         // 19
                                  u"F(7)";           // 20

} // namespace

TEST(CVNBlocks, BlocksParseAnswerLinesAndCreateTheirInstructions)
{
    TBlockApp app;
    ASSERT_TRUE(app.Compile(u"external procedure F(a: Integer);\n", BlockBody)) << app.Errors();
    auto* begin = dynamic_cast<TCVNBeginBlockNode*>(app.Statement(0));
    auto* tryExcept = dynamic_cast<TCVNTryBlockNode*>(app.Statement(1));
    auto* tryFinally = dynamic_cast<TCVNTryBlockNode*>(app.Statement(2));
    auto* empty = dynamic_cast<TCVNBeginBlockNode*>(app.Statement(3));
    ASSERT_TRUE(begin && tryExcept && tryFinally && empty);
    EXPECT_EQ(begin->StatementCount(), 2);
    EXPECT_EQ(begin->FEndLine, 8);
    EXPECT_TRUE(tryExcept->HasActiveExceptPart());
    EXPECT_EQ(tryExcept->FExceptBlock->StatementCount(), 2);
    EXPECT_FALSE(tryFinally->HasActiveExceptPart());
    EXPECT_TRUE(tryFinally->FFinallyBlock->FActive);
    // All calls are recorded whatever block they stand in, so Calls[n] is F(n + 1).
    ASSERT_EQ(Calls.size(), 7u);

    // Lines: with the block end a blank line and the "end" of a begin block belong to it; without, only lines
    // that begin a statement answer.
    TCVNNode* block = app.ProgramNode()->FProgramBlock.get();
    const struct {
        int32_t Line;
        TCVNNode* WithEnd;
        TCVNNode* WithoutEnd;
    } lines[] = {
        {4, begin, begin},
        {5, begin->FStatements->GetStatement(0), begin->FStatements->GetStatement(0)},
        {6, begin, nullptr},
        {8, begin, nullptr},
        {12, tryExcept->FExceptBlock->FStatements->GetStatement(0),
         tryExcept->FExceptBlock->FStatements->GetStatement(0)},
        {16, tryFinally->FFinallyBlock->FStatements->GetStatement(0),
         tryFinally->FFinallyBlock->FStatements->GetStatement(0)},
        {19, empty, nullptr},
    };
    for (const auto& test : lines) {
        EXPECT_EQ(block->GetStatementAt(test.Line, true), test.WithEnd) << test.Line;
        EXPECT_EQ(block->GetStatementAt(test.Line, false), test.WithoutEnd) << test.Line;
    }

    // An empty begin block is a non-operation, an empty try block still its exception block.
    EXPECT_NE(dynamic_cast<TCVNBlockInstruction*>(begin->CreateInstruction().get()), nullptr);
    EXPECT_NE(dynamic_cast<TCVNExceptBlockInstruction*>(tryExcept->CreateInstruction().get()), nullptr);
    EXPECT_NE(dynamic_cast<TCVNNonOperationInstruction*>(empty->CreateInstruction().get()), nullptr);
    // Built directly and never parsed, so it has no active except part, and the finally form of
    // the instruction is the one expected.
    TCVNTryBlockNode emptyTry(block, nullptr);
    EXPECT_NE(dynamic_cast<TCVNFinallyBlockInstruction*>(emptyTry.CreateInstruction().get()), nullptr);
}

TEST(CVNBlocks, HandlerKindsHoldOnlyInsideTheirHandlers)
{
    TBlockApp app;
    ASSERT_TRUE(app.Compile(u"external procedure F(a: Integer);\n", BlockBody)) << app.Errors();
    ASSERT_EQ(Calls.size(), 7u);
    // Goes from the call back to its statement through FUpper, which Check sets again after the
    // transformation. The cast is valid because only TCallStatement adds to Calls.
    const auto kinds = [&](size_t AIndex) { return static_cast<TCallStatement*>(Calls[AIndex]->FUpper)->Kinds; };
    // The kinds are a bit set indexed by the block type. The checks mask out everything but these
    // two bits, so other enclosing blocks do not affect the result.
    const TCVNBlockTypes except = 1u << btExcept, finally = 1u << btFinally;
    EXPECT_EQ(kinds(2) & (except | finally), 0);       // F(3) in the try part
    EXPECT_EQ(kinds(3) & (except | finally), except);  // F(4) in the except part
    EXPECT_EQ(kinds(4) & (except | finally), except);  // F(5)
    EXPECT_EQ(kinds(5) & (except | finally), finally); // F(6) in the finally part
    EXPECT_EQ(kinds(6) & (except | finally), 0);       // F(7) after the handlers

    // A missing separator inside a begin block is reported; the last one before "end" may be left out.
    TBlockApp bad;
    bad.Compile(u"external procedure F(a: Integer);\n", u"begin\n  F(1)\n  F(2)\nend");
    EXPECT_NE(bad.Errors().find("6:3 "), std::string::npos) << bad.Errors();
}

TEST(CVNBlocks, TryBlocksAndBracesWriteTheirJavaScript)
{
    TBlockApp app;
    ASSERT_TRUE(app.Compile(u"external procedure F(a: Integer);\n", BlockBody)) << app.Errors();
    app.Declarations(u"F")[0]->AssignJavaScriptIdentifier(false);
    // In the except form the caught value is passed through $we before the handler's own
    // statements run. An empty try part or begin block still writes its braces.
    const struct {
        int32_t Statement;
        const char* Compressed;
    } cases[] = {
        {0, "{F(1);F(2);}"},
        {1, "try {F(3);}catch($e){$e=$we($e);F(4);F(5);}"},
        {2, "try {}finally {F(6);}"},
        {3, "{}"},
    };
    for (const auto& test : cases) {
        TCVNJavaScriptEmitter emitter;
        emitter.SetCompressed(true);
        app.Statement(test.Statement)->EmitJavaScript(emitter);
        EXPECT_EQ(Text(emitter.GetText()), test.Compressed) << test.Statement;
    }
    // Compression is not switched on here, and only two fragments are looked for, so the remaining
    // layout is left open. The second one also fixes the indentation and the blanks around the
    // equals sign.
    TCVNJavaScriptEmitter plain;
    app.Statement(1)->EmitJavaScript(plain);
    const std::string text = Text(plain.GetText());
    EXPECT_NE(text.find("catch($e)"), std::string::npos) << text;
    EXPECT_NE(text.find("   $e = $we($e);"), std::string::npos) << text;
}
