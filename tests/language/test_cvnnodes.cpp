// The node base, node lists and name tables; declarations with their scope tables (duplicates and overloads,
// lookup), the reference and initialization hints, JavaScript identifiers; the compile helpers.
#include <gtest/gtest.h>

#include <set>

#include "foundation/cvnjson.h"
#include "language/syntax/cvncompilehelpers.h"
#include "language/syntax/cvnunitnode.h"
#include "tests/language/compilertest.h"

using comptest::TParse;
using comptest::TRoutineDeclaration;
using comptest::TVariableDeclaration;

namespace {

// A node that records when it is freed and when its list changes.
class TTracedNode : public TCVNNode {
public:
    // The vector is held by reference and written in the destructor, so it has to be declared
    // before, and outlive, whatever owns the node.
    TTracedNode(std::vector<int>& AFreed, int AId) : TCVNNode(nullptr), Freed(AFreed), Id(AId) {}
    ~TTracedNode() override { Freed.push_back(Id); }
    std::vector<int>& Freed;
    int Id;
};

class TCountingNodes : public TCVNNodes {
public:
    TCountingNodes() : TCVNNodes(nullptr) {}
    void Changed() override { ++Changes; }
    int Changes = 0;
};

// A declaration with a fixed number of uses (for the JavaScript size) that may refuse early lookup.
class TCountedDeclaration : public TCVNDeclarationNode {
public:
    // AUses is returned as the reference count without any reference existing, which lets a test
    // choose the size used for compression: the identifier's length times its uses, so LongName
    // with 50 uses weighs 8 * 50 = 400. AFindable set to false hides the declaration from lookup
    // until Check has resolved it.
    TCountedDeclaration(TCVNNode* AResolver, int32_t AUses, bool AFindable = true)
        : TCVNDeclarationNode(AResolver), Uses(AUses), Findable(AFindable)
    {
    }
    int32_t GetReferenceCount() const override { return Uses; }
    bool IsFindableBeforeResolved() const override { return Findable; }
    bool IsEmitted() const override { return true; }
    int32_t Uses;
    bool Findable;
};

// Creates a declaration in the root's scope and hands it to Root->Owned; the returned pointer is
// borrowed and dangles once Owned drops the item. Further arguments go to T's constructor after
// the resolver.
template <class T, class... AArgs> T* Declare(TParse& AParse, const char16_t* AName, int32_t ALine, AArgs... AArguments)
{
    auto declaration = std::make_unique<T>(AParse.Root.get(), AArguments...);
    // The position has to be set before SetIdentifier, since that call enters the name in the
    // scope table and reports a duplicate at the declaration's line and column, for example 4:1.
    declaration->FLine = ALine;
    declaration->FColumn = 1;
    declaration->SetIdentifier(AName);
    T* result = declaration.get();
    AParse.Root->Owned.push_back(std::move(declaration));
    return result;
}

} // namespace

// ---- Node lists and name tables -------------------------------------------------------------------------------------

TEST(CVNNodes, ListGrowsByHalfItsCapacityAndFreesInReverse)
{
    // Declared outside the inner block: the nodes still write their ids here while the list and
    // the two held pointers are destroyed at its end.
    std::vector<int> freed;
    {
        TCountingNodes list;
        list.Clear();
        EXPECT_EQ(list.Changes, 0); // clearing an empty list is no change
        // Samples the capacity after the 1st, 9th and 25th item. The values fit a step of half the
        // capacity but at least 8: 0, 8, 16, 24, 36, where the last step is 24 + 12.
        std::vector<int32_t> capacities;
        for (int i = 0; i < 25; ++i) {
            list.Add(std::make_unique<TTracedNode>(freed, i));
            if (i == 0 || i == 8 || i == 24)
                capacities.push_back(list.Capacity());
        }
        EXPECT_EQ(capacities, (std::vector<int32_t>{8, 16, 36}));
        EXPECT_EQ(list.Changes, 25);
        TCVNNode* third = list.GetNode(2);
        EXPECT_TRUE(list.Remove(third));
        EXPECT_FALSE(list.Remove(third));
        EXPECT_EQ(list.IndexOf(third), -1);
        EXPECT_EQ(list.GetNode(2), list.GetNode(2));
        TCVNNodePtr taken(third); // removed, not freed: the test owns it now
        // Extract also passes ownership to the caller. With one node removed and one extracted, 25
        // - 2 = 23 remain, which makes 23 the first index out of range below.
        TCVNNodePtr extracted = list.Extract(0);
        EXPECT_EQ(static_cast<TTracedNode*>(extracted.get())->Id, 0);
        EXPECT_EQ(list.Count(), 23);
        for (int32_t bad : {-1, 23}) {
            try {
                list.GetNode(bad);
                ADD_FAILURE() << bad;
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), u"Internal error: reference to out of bounds node index");
            }
        }
        EXPECT_THROW(list.Delete(23), Exception);
        EXPECT_THROW(TCountingNodes().GetFirst(), Exception);
        freed.clear();
    }
    // The two the test held (declared after the list, so freed first), then the list's items last to first.
    std::vector<int> expected{0, 2};
    for (int i = 24; i >= 1; --i)
        if (i != 2)
            expected.push_back(i);
    EXPECT_EQ(freed, expected);
}

TEST(CVNNodes, NameTableKeepsNamesInOrderWithTheirNodes)
{
    // Both nodes live on the stack and a is entered under several names, so the table refers to
    // nodes without owning them.
    TCVNNode a(nullptr), b(nullptr);
    TCVNNodesTable table(false);
    table.Add(u"Beta", &b);
    table.Add(u"alpha", &a);
    table.Add(u"ALPHA", &a); // the same node under the same name: no second entry
    table.Add(u"beta", &a);  // the same node under a second name
    // The count is of names, not of entries. Names sort without regard to case and keep the
    // spelling they were first added with, hence alpha at index 0 rather than ALPHA or Beta.
    EXPECT_EQ(table.GetCount(), 2);
    EXPECT_EQ(table.GetName(0), u"alpha");
    EXPECT_EQ(table.FindNodes(u"Alpha")->Count(), 1);
    EXPECT_EQ(table.FindNodes(u"BETA")->Count(), 2);
    EXPECT_EQ(table.FindFirst(u"beta"), &b);
    // An unknown name gives null, unlike a known name whose list has been emptied, for which
    // FindFirst throws further down.
    EXPECT_EQ(table.FindFirst(u"gamma"), nullptr);
    // Only A to Z fold: other letters are distinct names.
    table.Add(u"\u00C4", &a);
    EXPECT_FALSE(table.Contains(u"\u00E4"));
    EXPECT_TRUE(table.Remove(u"alpha", &a));
    EXPECT_FALSE(table.Remove(u"alpha", &a));
    EXPECT_TRUE(table.Contains(u"alpha")); // an emptied name stays
    EXPECT_EQ(table.FindNodes(u"alpha")->Count(), 0);
    EXPECT_THROW(table.FindFirst(u"alpha"), Exception);

    TCVNNodesTable sensitive(true);
    sensitive.Add(u"x", &a);
    sensitive.Add(u"X", &b);
    EXPECT_EQ(sensitive.GetCount(), 2);
    // CreateEmpty carries over the case rule of its table, so copy tells Beta from beta.
    std::unique_ptr<TCVNNodesTable> copy = sensitive.CreateEmpty();
    EXPECT_TRUE(copy->GetCaseSensitive());
    copy->Assign(table); // names whose lists are empty bring nothing
    EXPECT_EQ(copy->GetCount(), 2);
    EXPECT_EQ(copy->FindFirst(u"Beta"), &b);
    EXPECT_TRUE(TCVNDeclarationNodesTable().CreateEmpty() != nullptr);
    // The new table has the class of the one asked, so code holding a TCVNNodesTable pointer still
    // gets a declarations table from a declarations table.
    EXPECT_NE(dynamic_cast<TCVNDeclarationNodesTable*>(TCVNDeclarationNodesTable().CreateEmpty().get()), nullptr);
}

// ---- Node base ------------------------------------------------------------------------------------------------------

TEST(CVNNodes, RequestsTravelUpTheResolverChain)
{
    TParse parse(u"");
    // Resolver chain, innermost first: statement, routine, section, unit, root. Being locals, the
    // nodes are destroyed in reverse order, so a resolver outlives the nodes that point to it.
    TCVNUnitNode unit(parse.Root.get());
    TCVNUnitSectionNode section(&unit);
    TCVNRoutineImplementationNode routine(&section, dtNormal);
    TCVNStatementNode statement(&routine);
    EXPECT_EQ(statement.GetEnclosingRoutineImplementation(), &routine);
    EXPECT_EQ(statement.GetEnclosingUnitSection(), &section);
    EXPECT_EQ(statement.GetEnclosingUnit(), &unit);
    EXPECT_EQ(unit.GetEnclosingUnit(), nullptr); // the search starts at the resolver
    EXPECT_EQ(statement.GetEnclosingClassType(), nullptr);
    EXPECT_EQ(statement.GetSourceUnit(), parse.Unit);

    // A JavaScript identifier set deep down lands in the root's table.
    TCountedDeclaration declaration(&routine, 1);
    // Writing the field leaves out SetIdentifier, so the declaration gets no entry in a scope
    // table and the JavaScript table is tested by itself.
    declaration.FIdentifier = u"Deep";
    // The identifier given out is the name in lower case, and the root's table ignores case when
    // it looks one up.
    declaration.AssignJavaScriptIdentifier(false);
    EXPECT_EQ(declaration.FJavaScriptIdentifier, u"deep");
    EXPECT_EQ(parse.Root->JavaScript.FindFirstDeclaration(u"DEEP"), &declaration);
    declaration.SetJavaScriptIdentifier({});
    EXPECT_EQ(parse.Root->JavaScript.FindFirstDeclaration(u"Deep"), nullptr);

    // Reports go to the unit at the given node's position; a node without a unit reports nothing.
    statement.FLine = 3;
    statement.FColumn = 4;
    statement.Error(&statement, u"e");
    statement.Warning(&statement, u"w");
    statement.Hint(&statement, u"h");
    statement.ErrorAt(5, 6, u"x");
    EXPECT_EQ(parse.Messages(), (std::vector<std::string>{"E 3:4 e", "W 3:4 w", "H 3:4 h", "E 5:6 x"}));
    TCVNStatementNode loose(nullptr);
    loose.Error(&loose, u"dropped");
    EXPECT_EQ(parse.Messages().size(), 4u);
}

TEST(CVNNodes, QualifiedReferenceIsNotLookedUpOutside)
{
    TParse parse(u"");
    Declare<TVariableDeclaration>(parse, u"x", 1);
    TCVNNode scope(parse.Root.get());
    class TScoped : public comptest::TVariableReference {
    public:
        TScoped(TCVNNode* AResolver, TCVNNode* AScope) : TVariableReference(AResolver, nullptr), Scope(AScope) {}
        // Returning a node here makes the reference a qualified one, for which the search does not
        // go on from scope to its resolver.
        TCVNNode* GetResolveScope() const override { return Scope; }
        TCVNNode* Scope;
    };
    TScoped qualified(&scope, &scope);
    qualified.FIdentifier = u"x";
    scope.ResolveReferenceExpr(&qualified);
    EXPECT_EQ(qualified.FDeclaration, nullptr);
    comptest::TVariableReference plain(&scope, nullptr);
    plain.FIdentifier = u"X";
    scope.ResolveReferenceExpr(&plain);
    EXPECT_NE(plain.FDeclaration, nullptr);
}

// ---- Declarations ---------------------------------------------------------------------------------------------------

TEST(CVNDeclarations, DuplicatesAndOverloads)
{
    TParse parse(u"");
    // Four routines share one name, differing in case. The third repeats the parameter types of
    // the first but not its flag and goes unreported; the fourth repeats both, with integer equal
    // to Integer because case is ignored, and is a duplicate.
    Declare<TRoutineDeclaration>(parse, u"Calc", 1, true, std::vector<String>{u"Integer"});
    Declare<TRoutineDeclaration>(parse, u"calc", 2, true, std::vector<String>{u"String"});
    Declare<TRoutineDeclaration>(parse, u"CALC", 3, false, std::vector<String>{u"Integer"});
    Declare<TRoutineDeclaration>(parse, u"Calc", 4, true, std::vector<String>{u"integer"});
    Declare<TVariableDeclaration>(parse, u"Total", 5);
    TVariableDeclaration* second = Declare<TVariableDeclaration>(parse, u"total", 6);
    EXPECT_EQ(parse.Messages(), (std::vector<std::string>{"E 4:1 Duplicate declaration Calc found",
                                                           "E 6:1 Duplicate declaration total found"}));
    // The duplicates are entered all the same, in order.
    const TCVNDeclarationNodesTable& table = parse.Root->Declarations;
    EXPECT_EQ(table.FindNodes(u"calc")->Count(), 4);
    // The ordinal is the one-based place among the declarations of the same name. For a
    // declaration that is not in the table it comes out as the number of entries under that name:
    // 2 for Total, 0 for an unknown one.
    EXPECT_EQ(table.GetDeclarationOrdinal(second), 2);
    TVariableDeclaration stranger(nullptr);
    stranger.FIdentifier = u"Total";
    EXPECT_EQ(table.GetDeclarationOrdinal(&stranger), 2);
    stranger.FIdentifier = u"Nothing";
    EXPECT_EQ(table.GetDeclarationOrdinal(&stranger), 0);

    // Renaming moves the declaration; freeing takes it out.
    second->SetIdentifier(u"Sum");
    EXPECT_EQ(table.FindNodes(u"total")->Count(), 1);
    EXPECT_EQ(table.FindFirstDeclaration(u"SUM"), second);
    // second was declared last and so is the back of Owned; the pointer dangles after this.
    parse.Root->Owned.pop_back();
    EXPECT_EQ(table.FindNodes(u"sum")->Count(), 0);
}

TEST(CVNDeclarations, LookupSkipsDeclarationsNotYetResolved)
{
    TParse parse(u"");
    // late comes first under the name g but may not be found before it is resolved, so lookup
    // passes over it to early. Check resolves it, and the first place counts again.
    TCountedDeclaration* late = Declare<TCountedDeclaration>(parse, u"G", 1, 0, false);
    TCountedDeclaration* early = Declare<TCountedDeclaration>(parse, u"g", 2, 0, true);
    comptest::TVariableReference reference(parse.Root.get(), nullptr);
    reference.FIdentifier = u"g";
    EXPECT_EQ(parse.Root->Declarations.FindReferenceExprDeclaration(&reference), early);
    late->Check();
    EXPECT_TRUE(late->FResolved);
    EXPECT_EQ(parse.Root->Declarations.FindReferenceExprDeclaration(&reference), late);
    reference.FIdentifier = u"none";
    EXPECT_EQ(parse.Root->Declarations.FindReferenceExprDeclaration(&reference), nullptr);
}

TEST(CVNDeclarations, ReferencesFollowBindingAndFreeing)
{
    TParse parse(u"");
    TVariableDeclaration* x = Declare<TVariableDeclaration>(parse, u"x", 1);
    const int changes = parse.Unit->ReferenceChanges;
    {
        comptest::TVariableReference reference(parse.Root.get(), nullptr);
        reference.SetDeclaration(x);
        reference.SetDeclaration(x);
        EXPECT_EQ(x->GetReferenceCount(), 1);
        EXPECT_GT(parse.Unit->ReferenceChanges, changes); // the unit hears of every change
    }
    EXPECT_EQ(x->GetReferenceCount(), 0);
    auto reference = std::make_unique<comptest::TVariableReference>(parse.Root.get(), nullptr);
    reference->SetDeclaration(x);
    parse.Root->Owned.clear(); // the declaration goes first: the reference forgets it
    EXPECT_EQ(reference->FDeclaration, nullptr);
}

TEST(CVNDeclarations, SlotsOfKindsWithoutOneAreInternalErrors)
{
    TVariableDeclaration declaration(nullptr);
    try {
        // A variable declaration of this kind has no stack or heap slot, so assigning an index
        // throws. FAIL leaves the test by a return, not an exception, and the handler cannot
        // swallow it.
        declaration.SetStackIndex(1);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Internal error: stack index assignment error");
    }
    try {
        declaration.SetHeapIndex(1);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Internal error: heap index assignment error");
    }
}

namespace {

// Parses ABody with the variables x, y and c declared on line 9, binds the names and runs the two checks.
std::vector<std::string> InitializationHints(const char16_t* ABody)
{
    TParse parse(ABody);
    std::vector<TVariableDeclaration*> variables;
    // x must come first, since the checks below take variables[0]. y and c go unchecked, so
    // reading c without assigning it adds no hint.
    for (const char16_t* name : {u"x", u"y", u"c"})
        variables.push_back(Declare<TVariableDeclaration>(parse, name, 9));
    parse.BuildStatements();
    // Names have to be bound before the two checks, which judge x by the references attached to
    // it.
    parse.Root->Check();
    variables[0]->CheckReferences();
    variables[0]->CheckInitialization();
    return parse.Messages();
}

} // namespace

TEST(CVNDeclarations, InitializationHints)
{
    // Text for a body that reads x and does not assign it anywhere; it is given for each such
    // read, as in the first case at columns 12 and 20.
    const std::string never = "The x declaration was not initialized before being referenced";
    // Text for a body that assigns x somewhere, but not surely before the read. An assignment
    // after the read is enough to turn never into maybe, as the last case shows.
    const std::string maybe = "The x declaration may not have been initialized before being referenced";
    // An assignment settles the reads after it when it stands in both branches of an if, in the
    // branches of a case with else, in the try part before finally, under with, or in a repeat,
    // whose body runs at least once. An if or case without else, the try part before except and a
    // while loop leave it open. In the third case c may be False and skip x := 1, so the read at
    // column 30 gets the hint.
    const struct {
        const char16_t* Body;
        std::vector<std::string> Hints;
    } cases[] = {
        {u"begin y := x; y := x + 1 end", {"H 1:12 " + never, "H 1:20 " + never}},
        {u"begin x := 1; y := x end", {}},
        {u"begin if c then x := 1; y := x end", {"H 1:30 " + maybe}},
        {u"begin if c then x := 1 else x := 2; y := x end", {}},
        {u"begin if c then begin x := 1 end else if c then x := 2 else x := 3; y := x end", {}},
        // An option counts when it assigns anywhere inside (here in the then part of the inner if).
        {u"begin if c then x := 1 else if c then x := 2; y := x end", {}},
        {u"begin case c of 1: x := 1; else x := 2 end; y := x end", {}},
        {u"begin case c of 1: x := 1 end; y := x end", {"H 1:37 " + maybe}},
        {u"begin try x := 1 finally end; y := x end", {}},
        {u"begin try x := 1 except end; y := x end", {"H 1:35 " + maybe}},
        {u"begin with c do x := 1; y := x end", {}},
        {u"begin while c do x := 1; y := x end", {"H 1:31 " + maybe}},
        {u"begin repeat x := 1 until x = 1; y := x end", {}},
        {u"begin y := x; x := 1; y := x end", {"H 1:12 " + maybe}},
    };
    for (const auto& test : cases) {
        std::vector<std::string> hints = InitializationHints(test.Body);
        EXPECT_EQ(hints, test.Hints) << StringToUTF8(test.Body);
    }
}

TEST(CVNDeclarations, NotReferencedHints)
{
    TParse parse(u"");
    TVariableDeclaration* used = Declare<TVariableDeclaration>(parse, u"used", 1);
    TVariableDeclaration* unused = Declare<TVariableDeclaration>(parse, u"unused", 2);
    TVariableDeclaration* self = Declare<TVariableDeclaration>(parse, u"self", 3);
    comptest::TVariableReference read(parse.Root.get(), nullptr);
    read.SetDeclaration(used);
    // A default value that names its own declaration, also inside an operation, is no use of it.
    auto reference = std::make_unique<comptest::TVariableReference>(parse.Root.get(), nullptr);
    reference->SetDeclaration(self);
    auto sum = std::make_unique<TCVNBinaryExprNode>(parse.Root.get(), eoADD);
    sum->SetLeftExpr(std::move(reference));
    // These two fields mark the sum as the default value of self. The reference sits one level
    // below, as its left operand, so the mark has to be found through the operation.
    sum->FIsInitializer = true;
    sum->FUpper = self;
    self->Default = std::move(sum);
    for (TVariableDeclaration* variable : {used, unused, self})
        variable->CheckReferences();
    EXPECT_TRUE(used->FReferenced);
    EXPECT_FALSE(unused->FReferenced);
    EXPECT_FALSE(self->FReferenced);
    EXPECT_EQ(parse.Messages(), (std::vector<std::string>{"H 2:1 The unused declaration was not referenced",
                                                           "H 3:1 The self declaration was not referenced"}));
    // A declaration that tracks nothing counts as referenced; one that needs no initialization as initialized.
    TCountedDeclaration plain(parse.Root.get(), 0);
    plain.CheckInitialization();
    EXPECT_TRUE(plain.FInitialized);
}

TEST(CVNDeclarations, CheckRunsOnceEvenWhenItMeetsItself)
{
    // Calls Check from within its own resolving, as two declarations that refer to each other
    // would. Without a guard such as FResolving this would recurse without end.
    class TSelfChecking : public TCVNDeclarationNode {
    public:
        using TCVNDeclarationNode::TCVNDeclarationNode;
        void ResolveDeclaration() override
        {
            ++Resolves;
            Check(); // a circular reference
        }
        // Records that FResolved is already set when this step runs, so checking may rely on a
        // resolved declaration.
        void CheckDeclaration() override { Resolved = FResolved; }
        int Resolves = 0;
        bool Resolved = false;
    };
    TSelfChecking declaration(nullptr);
    declaration.Check();
    declaration.Check();
    EXPECT_EQ(declaration.Resolves, 1);
    EXPECT_TRUE(declaration.Resolved);
    EXPECT_FALSE(declaration.FResolving);
}

// ---- JavaScript identifiers -----------------------------------------------------------------------------------------

TEST(CVNDeclarations, CompressionGivesShortIdentifiersByUse)
{
    TParse parse(u"");
    std::vector<TCountedDeclaration*> declarations;
    declarations.push_back(Declare<TCountedDeclaration>(parse, u"LongName", 1, 50)); // size 400: first
    declarations.push_back(Declare<TCountedDeclaration>(parse, u"a", 1, 1));         // the program's own "a"
    declarations.push_back(Declare<TCountedDeclaration>(parse, u"Middle", 1, 30));   // size 180: second
    // The sizes repeat, for example n0 and n3 both have 2 * 1 = 2, so ties need a fixed order for
    // the second run below to match. The total of 403 names also drives the generator past
    // one-character identifiers.
    for (int i = 0; i < 400; ++i)
        declarations.push_back(
            Declare<TCountedDeclaration>(parse, (u"n" + IntToStr(i)).c_str(), 1, 1 + i % 3)); // equal sizes
    for (TCountedDeclaration* declaration : declarations)
        declaration->AssignJavaScriptIdentifier(true);
    parse.Root->JavaScript.CompressJavaScriptIdentifiers();
    EXPECT_EQ(declarations[0]->FJavaScriptIdentifier, u"b"); // "a" is a name of the program
    EXPECT_EQ(declarations[2]->FJavaScriptIdentifier, u"c");
    std::set<String> seen;
    for (TCountedDeclaration* declaration : declarations) {
        const String& identifier = declaration->FJavaScriptIdentifier;
        EXPECT_FALSE(TCVNDeclarationNodesTable::IsJavaScriptReservedWord(identifier)) << StringToUTF8(identifier);
        EXPECT_FALSE(parse.Root->JavaScript.Contains(identifier) && identifier != u"a") << StringToUTF8(identifier);
        EXPECT_TRUE(seen.insert(identifier).second) << StringToUTF8(identifier);
    }
    // The same input gives the same identifiers.
    std::vector<String> first;
    for (TCountedDeclaration* declaration : declarations)
        first.push_back(declaration->FJavaScriptIdentifier);
    parse.Root->JavaScript.Clear();
    for (TCountedDeclaration* declaration : declarations)
        declaration->AssignJavaScriptIdentifier(true);
    parse.Root->JavaScript.CompressJavaScriptIdentifiers();
    for (size_t i = 0; i < declarations.size(); ++i)
        EXPECT_EQ(declarations[i]->FJavaScriptIdentifier, first[i]);
    // do, if and in have the shape of generated identifiers but are JavaScript keywords and are
    // passed over, while a0 and dn are used.
    EXPECT_TRUE(seen.count(u"a0") && seen.count(u"dn") && !seen.count(u"do") && !seen.count(u"if") &&
                !seen.count(u"in"));
}

TEST(CVNDeclarations, ReservedWordsAreEscapedAndTheRegistryWritten)
{
    TParse parse(u"");
    TCountedDeclaration* fresh = Declare<TCountedDeclaration>(parse, u"New", 1, 1);
    TCountedDeclaration* plain = Declare<TCountedDeclaration>(parse, u"MyClass", 1, 1);
    TCountedDeclaration* hidden = Declare<TCountedDeclaration>(parse, u"Other", 1, 1);
    for (TCountedDeclaration* declaration : {fresh, plain, hidden})
        declaration->AssignJavaScriptIdentifier(false);
    parse.Root->JavaScript.EscapeJavaScriptReservedWords();
    // new is a JavaScript keyword. The escape puts $ before the declared spelling, not the
    // lower-case one; myclass is no keyword and stays.
    EXPECT_EQ(fresh->FJavaScriptIdentifier, u"$New");
    EXPECT_EQ(plain->FJavaScriptIdentifier, u"myclass");
    TCVNJSONWriter writer(dtfRaw, 0, true);
    writer.Initialize();
    writer.SetQuotedPropertyNames(true);
    parse.Root->JavaScript.WriteJavaScriptIdentifiers(
        writer, [hidden](const TCVNDeclarationNode* ADeclaration) { return ADeclaration != hidden; });
    // The keys are the names before escaping, in alphabetical order, and the values are the
    // identifiers without quotes, so the output is an object literal that refers to the JavaScript
    // names.
    EXPECT_EQ(writer.Output(), u"{\"myclass\":myclass,\"new\":$New}");
}

TEST(CVNDeclarations, SuggestionsAndInsightRecords)
{
    TParse parse(u"");
    Declare<TCountedDeclaration>(parse, u"Visible", 1, 0);
    Declare<TCountedDeclaration>(parse, u"__get__variable__", 1, 0);
    TCVNSuggestionList list;
    parse.Root->Declarations.AddSuggestions(list);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Name(0), u"Visible");
    EXPECT_EQ(list.Info(0)->Identifier, u"Visible");
    EXPECT_EQ(list.Info(0)->FullIdentifier, u"Visible");
    EXPECT_EQ(list.Info(0)->UnitIdentifier, u"Unit1");
    TCVNDeclarationInfo keyword(u"begin", nullptr);
    EXPECT_EQ(keyword.DeclarationType, diKeyword);
    EXPECT_EQ(keyword.FullIdentifier, u"begin");
    EXPECT_TRUE(keyword.UnitIdentifier.empty());
}

// ---- Compile helpers ------------------------------------------------------------------------------------------------

TEST(CVNCompileHelpers, TypeTextsAndCodes)
{
    EXPECT_EQ(ExpectedTypesText(BaseTypeSet({btInteger})), u"integer");
    // The set has no order of its own: the text follows the order of the base types, so integer
    // comes first though btDouble is named first. Two names are joined by or, three by commas with
    // or before the last.
    EXPECT_EQ(ExpectedTypesText(BaseTypeSet({btDouble, btInteger})), u"integer or double");
    EXPECT_EQ(ExpectedTypesText(BaseTypeSet({btString, btInteger, btDouble})), u"string, integer, or double");
    EXPECT_EQ(ExpectedTypesText(BaseTypeSet({btRoutine, btExtMethod, btNone, btNil})),
              u"external method or function/procedure");
    EXPECT_EQ(ExpectedTypesText(0), u"");
    EXPECT_EQ(BaseTypeName(btEnum), u"");
    EXPECT_EQ(BaseTypeName(btInstance), u"");
    EXPECT_EQ(BaseTypeName(btMethod), u"TMethod");
    EXPECT_EQ(BaseTypeName(btNil), u"nil");
    // Indexed by base type from btNone to btNil, so a type added to the enumeration needs its
    // entry at the same place. The first and last give 0, and three base types share the value 1.
    const int32_t valueTypes[] = {0, 1, 2, 3, 4, 5, 1, 1, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0};
    for (int type = btNone; type <= btNil; ++type)
        EXPECT_EQ(BaseTypeToValueType(static_cast<TCVNBaseType>(type)), valueTypes[type]) << type;
    EXPECT_EQ(BaseTypeToPropertyType(btExtInstance, false), 3);
    EXPECT_EQ(BaseTypeToPropertyType(btInstance, true), 4);
    EXPECT_EQ(BaseTypeToPropertyType(btString, true), 10);
    EXPECT_EQ(BaseTypeToPropertyType(btVariant, false), 0);
    // Operators bring their own blanks, after a unary one and on both sides of a binary one, so
    // operands can be joined directly. eoIS has no text.
    EXPECT_EQ(OperationText(eoNOT), u"not ");
    EXPECT_EQ(OperationText(eoNE), u" <> ");
    EXPECT_EQ(OperationText(eoIS), u"");
    EXPECT_EQ(StripClassNamePrefix(u"TForm1"), u"Form1");
    TCVNInstance instance{5, 6};
    InstanceValueToInstance(nullptr, instance);
    EXPECT_EQ(instance, TCVNInstance{});
}

TEST(CVNCompileHelpers, ValuesEqual)
{
    EXPECT_FALSE(ValuesEqual(btString, TCVNValue(u"Abc"), TCVNValue(u"abc")));
    EXPECT_TRUE(ValuesEqual(btString, TCVNValue(u"abc"), TCVNValue(u"abc")));
    // Variant and None have no comparison here: equal values still count as different.
    EXPECT_FALSE(ValuesEqual(btVariant, TCVNValue(int64_t(1)), TCVNValue(int64_t(1))));
    EXPECT_FALSE(ValuesEqual(btNone, TCVNValue(int64_t(1)), TCVNValue(int64_t(1))));
    EXPECT_TRUE(ValuesEqual(btEnum, TCVNValue(int64_t(3)), TCVNValue(int64_t(3))));
    EXPECT_TRUE(ValuesEqual(btDouble, TCVNValue(0.5), TCVNValue(0.5)));
    EXPECT_FALSE(ValuesEqual(btInteger, TCVNValue(0.0), TCVNValue(int64_t(0)))); // a Double is no Integer
    TCVNValue array, copy, other;
    array.SetArray(TCVNValueArray{TCVNValue(int64_t(1))});
    copy = array;
    other.SetArray(TCVNValueArray{TCVNValue(int64_t(1))});
    EXPECT_TRUE(ValuesEqual(btArray, array, copy));
    EXPECT_FALSE(ValuesEqual(btArray, array, other)); // identity, not contents
}
