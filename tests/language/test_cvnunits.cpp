// Tests of units, programs and compile phases on real sources through the compilation driver: uses clauses and
// circular references, name resolution across units down to the predeclared environment, the section grammar, the
// type rules, global slots and the order in which the program's instructions are filled.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/cvnstring.h"
#include "language/app/cvnapplication.h"
#include "language/syntax/cvncompiler.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/syntax/cvnsectiondecl.h"
#include "language/syntax/cvnunitnode.h"
#include "language/js/cvnjsemitter.h"
#include "tests/language/unitkit.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvnprograminstr.h"

using unitkit::EventLog;
using unitkit::U8;
using TShop = unitkit::TCompiledApp;

namespace {

// The unit whose block an instruction of the initialization or finalization list runs.
std::string BlockUnit(const TCVNInstruction* AInstruction)
{
    // The cast to a reference throws std::bad_cast if the site is not a syntax node, so a wrong
    // kind of site fails the test instead of giving a name. A site outside a unit gives "?".
    const TCVNUnitNode* unit = dynamic_cast<const TCVNNode&>(*AInstruction->FSite).GetEnclosingUnit();
    return unit ? U8(unit->FIdentifier) : std::string("?");
}

// Keeps the order of the list and separates the names with one blank, so that a whole order can be
// compared as a text such as "B A C".
std::string BlockUnits(const TCVNInstructions& AList)
{
    std::string text;
    for (int32_t i = 0; i < AList.Count(); ++i)
        text += (i ? " " : "") + BlockUnit(AList.GetInstruction(i));
    return text;
}

} // namespace

// ---- Units, uses clauses and circular references --------------------------------------------------------------------

TEST(CVNUnits, ProjectWithUsedUnitsCompilesEveryPhaseOncePerUnit)
{
    TShop shop;
    // The project names just A, so B is reached through A's uses clause alone.
    TCVNApplicationUnit* a = shop.Unit(u"A", u"unit A;\ninterface\nuses B;\ntype\n  TA = Integer;\nimplementation\nend.");
    TCVNApplicationUnit* b = shop.Unit(u"B", u"unit B;\ninterface\ntype\n  TB = Integer;\nimplementation\nend.");
    shop.Project(u"project Shop;\nuses A;\nbegin\nend.");
    ASSERT_TRUE(shop.App->Compile(false)) << shop.Messages();
    EXPECT_EQ(shop.Messages(), "");
    // All three modules must end in the same final state, B included, although the project does
    // not mention it.
    EXPECT_EQ(a->CompileState(), csImplementationCompiled);
    EXPECT_EQ(b->CompileState(), csImplementationCompiled);
    EXPECT_EQ(shop.App->MainProgram()->CompileState(), csImplementationCompiled);
    // B's interface is compiled while A's uses clause is resolved, so B is built and checked in the middle of A.
    EXPECT_EQ(EventLog, (std::vector<std::string>{"build TA", "build TB", "check TB", "check TA", "implementation TB",
                                                  "implementation TA"}));
    // The uses entry is bound to B's unit node, and B knows who references it.
    TCVNUnitNode* nodeA = TShop::UnitNode(a);
    TCVNUnitNode* nodeB = TShop::UnitNode(b);
    // Checked with ASSERT because the next lines read entry 0.
    ASSERT_EQ(nodeA->FUnitInterface->FUnitReferences->Count(), 1);
    EXPECT_EQ(nodeA->FUnitInterface->FUnitReferences->GetUnitReference(0)->GetUnitDeclaration(), nodeB);
    EXPECT_TRUE(nodeA->FUnitInterface->FUnitReferences->GetUnitReference(0)->InInterface());
    // The opposite direction of the uses clause: B's node is asked who refers to it, and the
    // answer is given as application units, not as syntax nodes.
    TCVNReferencedApplicationUnits referencing(shop.App.get());
    nodeB->GetReferencingUnits(referencing);
    ASSERT_EQ(referencing.Count(), 1);
    EXPECT_EQ(referencing.GetFile(0), a);
    // The program finds B's node by name although its own clause lists only A.
    EXPECT_EQ(shop.ProgramNode()->FindDeclaration(u"B"), nodeB);

    // Compiling again (nothing changed) runs no phase again.
    EventLog.clear();
    // Compile still answers true when there is nothing to do; the empty log is what shows that no
    // phase ran.
    EXPECT_TRUE(shop.App->Compile(false));
    EXPECT_TRUE(EventLog.empty());
}

TEST(CVNUnits, CircularInterfaceUsesAbortAndImplementationUsesCompile)
{
    TShop shop;
    TCVNApplicationUnit* a = shop.Unit(u"A", u"unit A;\ninterface\nuses B;\nimplementation\nend.");
    // The two blanks before "uses" put the name A at column 8, the position quoted in the message
    // below.
    TCVNApplicationUnit* b = shop.Unit(u"B", u"unit B;\ninterface\n  uses A;\nimplementation\nend.");
    shop.Project(u"project Shop;\nuses A;\nbegin\nend.");
    EXPECT_THROW(shop.App->Compile(false), ECVNAbortException);
    // The cycle closes in B: A's interface is still being compiled when B asks for it, so the
    // error stands at B's entry and A gets no message of its own.
    EXPECT_EQ(shop.Messages(), "B 3:8 Cannot compile the referenced unit A due to a circular unit reference\n");
    // Both units fall back to the start and not to a half-finished state, which lets the Compile
    // below begin afresh with the new texts.
    EXPECT_EQ(a->CompileState(), csNone);
    EXPECT_EQ(b->CompileState(), csNone);

    // Through the implementations only: both compile; every phase of each unit runs once and the unit reached
    // first (A) finishes last.
    a->SetText(u"unit A;\ninterface\ntype\n  TA = Integer;\nimplementation\nuses B;\ntype\n  TA2 = Integer;\n"
               u"initialization\nfinalization\nend.");
    // The new sources go into the same unit objects and the project text stays, so this also
    // checks that a changed source is compiled again after an abort.
    b->SetText(u"unit B;\ninterface\ntype\n  TB = Integer;\nimplementation\nuses A;\ninitialization\nfinalization\n"
               u"end.");
    EventLog.clear();
    ASSERT_TRUE(shop.App->Compile(false)) << shop.Messages();
    EXPECT_EQ(shop.Messages(), "");
    // A's implementation section checks its uses clause (B is built and compiled there) before its declarations.
    EXPECT_EQ(EventLog, (std::vector<std::string>{"build TA", "build TA2", "check TA", "build TB", "check TB",
                                                  "check TA2", "implementation TB", "implementation TA",
                                                  "implementation TA2"}));
    // Cleared between compiling and emitting, so that the next comparison holds the emission
    // events alone.
    EventLog.clear();
    TCVNProgramInstructions* program = shop.Emit();
    ASSERT_NE(program, nullptr);
    // A: its interface's declarations, the units its implementation uses (B, which skips A), its implementation's.
    EXPECT_EQ(EventLog, (std::vector<std::string>{"defaults TA", "defaults TB", "defaults TA2"}));
    // B is complete before A starts, as A uses it. The finalizations run the other way round, so a
    // unit is finalized before the units it depends on.
    EXPECT_EQ(BlockUnits(*program->FInitializations), "B A");
    EXPECT_EQ(BlockUnits(*program->FFinalizations), "A B");

    // A second emission runs every phase again, once.
    EventLog.clear();
    // Emission keeps its own done marks for each run. If they outlived the first one, this log
    // would be empty.
    shop.Emit();
    EXPECT_EQ(EventLog, (std::vector<std::string>{"defaults TA", "defaults TB", "defaults TA2"}));
}

TEST(CVNUnits, UnitsUsingEachOtherInLongerCyclesEnd)
{
    // A -> B -> C -> A through implementations, and a unit using itself in its implementation.
    TShop shop;
    // A lists itself after B, which must neither loop nor enter A twice in the lists below.
    shop.Unit(u"A", u"unit A;\ninterface\nimplementation\nuses B, A;\ninitialization\nend.");
    shop.Unit(u"B", u"unit B;\ninterface\nimplementation\nuses C;\ninitialization\nend.");
    shop.Unit(u"C", u"unit C;\ninterface\nimplementation\nuses A;\ninitialization\nend.");
    shop.Project(u"project Shop;\nuses A;\nbegin\nend.");
    ASSERT_TRUE(shop.App->Compile(false)) << shop.Messages();
    TCVNProgramInstructions* program = shop.Emit();
    // Emission goes down before it adds a block: A waits for B and B for C. C's use of A meets a
    // unit already under way and is passed over, so C is entered first and A last.
    EXPECT_EQ(BlockUnits(*program->FInitializations), "C B A");
    EXPECT_EQ(BlockUnits(*program->FFinalizations), "A B C");
}

TEST(CVNUnits, UnitNamedUnlikeItsFileIsReportedAndEnteredUnderTheWrittenName)
{
    TShop shop;
    // The application knows the unit as B while its source says "unit Other".
    TCVNApplicationUnit* b = shop.Unit(u"B", u"unit Other;\ninterface\nimplementation\nend.");
    shop.Project(u"project Shop;\nuses B;\nbegin\nend.");
    EXPECT_THROW(shop.App->Compile(false), ECVNAbortException);
    // One fault gives two messages: the first at the name inside the unit, the second at the entry
    // of the clause that wanted it.
    EXPECT_EQ(shop.Messages(), "B 1:6 Expected B but instead found Other\nShop 2:6 Cannot compile the referenced unit B\n");
    // In the complete mode the unit stays compiled, under the name written in its source.
    shop.App->SetCompileMode(cmComplete);
    // The same fault does not throw in this mode, and the result is not checked because the
    // mismatch is still an error.
    shop.App->Compile(false);
    ASSERT_NE(TShop::UnitNode(b), nullptr);
    EXPECT_EQ(TShop::UnitNode(b)->FIdentifier, u"Other");
    // The lookup goes by the written name, so a program that says "uses B" finds nothing called B
    // in the check that follows.
    EXPECT_EQ(shop.ProgramNode()->FindDeclaration(u"Other"), TShop::UnitNode(b));
    EXPECT_EQ(shop.ProgramNode()->FindDeclaration(u"B"), nullptr);
}

TEST(CVNUnits, UsesClauseErrors)
{
    TShop shop;
    // B is a valid unit, so the repeated entry is the sole fault in A's clause.
    shop.Unit(u"B", u"unit B;\ninterface\nimplementation\nend.");
    // A name given twice is reported at the second entry; an empty clause is allowed.
    shop.Unit(u"A", u"unit A;\ninterface\nuses B, B;\nimplementation\nuses ;\nend.");
    shop.Project(u"project Shop;\nuses A;\nbegin\nend.");
    EXPECT_THROW(shop.App->Compile(false), ECVNAbortException);
    // Looked for as a part of the text, because A's failure can add a message for the program that
    // uses it.
    EXPECT_NE(shop.Messages().find("A 3:9 Duplicate unit reference B found"), std::string::npos) << shop.Messages();

    // Uses entries are plain identifiers: a path never reaches the disk, a missing unit is reported at its entry.
    shop.Project(u"project Shop;\nuses ..\\Secret, 'x/y';\nbegin\nend.");
    // Returns false without throwing: bad syntax in the clause is an ordinary error, whereas a
    // unit that cannot be found aborts below.
    EXPECT_FALSE(shop.App->Compile(false));
    // The absence of "Cannot find" shows that neither path was taken as a unit name and searched
    // for.
    EXPECT_EQ(shop.Messages().find("Cannot find"), std::string::npos) << shop.Messages();
    shop.Project(u"project Shop;\nuses Missing;\nbegin\nend.");
    EXPECT_THROW(shop.App->Compile(false), ECVNAbortException);
    // The message names the file looked for, made from the unit name and the .kxs extension.
    EXPECT_EQ(shop.Messages(), "Shop 2:6 Cannot find unit file Missing.kxs in the current project directory or in "
                               "the compiler search paths\n");
}

// ---- Name resolution ------------------------------------------------------------------------------------------------

TEST(CVNUnits, NamesResolveInClauseOrderDownToThePredeclaredEnvironment)
{
    TShop shop;
    // Called before the sources are compiled, since the constants' expressions must become
    // reference nodes for the lambda below to follow.
    shop.Classes.UseCompilerReferences();
    // K exists in both B and C with different values, while L exists only in C. X therefore shows
    // which clause wins, and Y shows that the search goes on to the other clause.
    shop.Unit(u"B", u"unit B;\ninterface\nconst\n  K = 1;\nimplementation\nend.");
    shop.Unit(u"C", u"unit C;\ninterface\nconst\n  K = 2;\n  L = 3;\nimplementation\nend.");
    TCVNApplicationUnit* a =
        shop.Unit(u"A", u"unit A;\ninterface\nuses C;\nimplementation\nuses B;\nconst\n  X = K;\n  Y = L;\nend.");
    shop.Project(u"project Shop;\nuses A;\nbegin\nend.");
    ASSERT_TRUE(shop.App->Compile(false)) << shop.Messages();
    TCVNUnitNode* nodeA = TShop::UnitNode(a);
    // Follows a constant of A to the name in its expression and gives the place where that name
    // was bound, as "B.K". A step that fails along the way gives "unbound" instead of a crash.
    const auto target = [&](const char16_t* AName) {
        auto* constant = dynamic_cast<TCVNConstantDeclarationNode*>(nodeA->FindDeclaration(AName));
        auto* reference = constant ? dynamic_cast<TCVNReferenceExprNode*>(constant->FConstantExpr.get()) : nullptr;
        const TCVNDeclarationNode* declaration = reference ? reference->FDeclaration : nullptr;
        const TCVNUnitNode* unit = declaration ? declaration->GetEnclosingUnit() : nullptr;
        return unit ? U8(unit->FIdentifier) + "." + U8(declaration->FIdentifier) : std::string("unbound");
    };
    // The implementation's clause comes before the interface's; within a clause the first unit listed wins.
    EXPECT_EQ(target(u"X"), "B.K");
    EXPECT_EQ(target(u"Y"), "C.L");

    // Type references from inside A reach the predeclared environment; an inline array type is made once, beside
    // its element type.
    TCVNProgramInterfaceNode* predeclared = shop.ProgramNode()->ProgramInterface();
    for (const char16_t* name : {u"TObject", u"Exception", u"TClass", u"TExternalObject", u"Integer", u"Double",
                                 u"String", u"Char", u"Boolean", u"DateTime", u"Variant", u"Array", u"TMethod",
                                 u"nil"}) {
        // Built by hand instead of by the parser. The node passed in is where the lookup starts,
        // so these names are searched for from inside A's implementation.
        TCVNTypeReferenceNode reference(nodeA->FUnitImplementation.get());
        reference.SetIdentifier(name);
        // Check is what binds the name; before it FDeclaration says nothing about the lookup.
        reference.Check();
        ASSERT_NE(reference.FDeclaration, nullptr) << U8(name);
        // The resolver is the place that owns the declaration, so this shows that the name came
        // from the environment and not from a unit of the project.
        EXPECT_EQ(reference.FDeclaration->FResolver, predeclared) << U8(name);
    }
    // One reference stands in the implementation and one in the interface, so sharing the array
    // type is tested across two different starting points.
    TCVNTypeReferenceNode first(nodeA->FUnitImplementation.get()), second(nodeA->FUnitInterface.get());
    for (TCVNTypeReferenceNode* reference : {&first, &second}) {
        // Written in lower case on purpose of the check below, where the type's name carries the
        // declared spelling "Integer".
        reference->SetElementTypeIdentifier(u"integer");
        reference->SetDimensions(1);
        // Builds the reference's own name from the element type and the dimensions, so both must
        // be set before it.
        reference->MakeArrayIdentifier();
        reference->Check();
    }
    ASSERT_NE(first.GetTypeDeclaration(), nullptr);
    // Compares pointers: the second Check must find the declaration made by the first. Two equal
    // declarations would break tests of type identity.
    EXPECT_EQ(first.GetTypeDeclaration(), second.GetTypeDeclaration());
    EXPECT_EQ(first.GetTypeDeclaration()->FIdentifier, u"array of Integer");
    EXPECT_EQ(first.GetTypeDeclaration()->FResolver, predeclared);
    EXPECT_EQ(first.GetElementTypeDeclaration(), predeclared->GetInternalType(btInteger));
    EXPECT_EQ(first.GetDimensions(), 1);
    EXPECT_TRUE(first.IsSameTypeAs(&second));

    TCVNTypeReferenceNode missing(nodeA->FUnitImplementation.get());
    // There is no parser to supply a position, so it is set by hand; the message quotes it as 7:3.
    missing.FLine = 7;
    missing.FColumn = 3;
    missing.SetIdentifier(u"Nowhere");
    missing.Check();
    // A failed Check leaves the reference unbound and does not throw. GetDimensions must still
    // answer on such a node, and gives 1.
    EXPECT_EQ(missing.FDeclaration, nullptr);
    EXPECT_EQ(missing.GetDimensions(), 1);
    EXPECT_NE(shop.Messages().find("A 7:3 Expected a type reference, instead found Nowhere"), std::string::npos);
}

TEST(CVNUnits, PredeclaredEnvironment)
{
    // Works without an application: the environment is complete as soon as the program node is
    // constructed, before a source is read.
    TCVNProgramNode program(nullptr);
    TCVNProgramInterfaceNode* predeclared = program.ProgramInterface();
    const auto find = [&](const char16_t* AName) { return program.FindDeclaration(AName); };
    auto* object = dynamic_cast<TCVNClassTypeDeclarationNode*>(find(u"TObject"));
    auto* exception = dynamic_cast<TCVNClassTypeDeclarationNode*>(find(u"Exception"));
    auto* external = dynamic_cast<TCVNClassTypeDeclarationNode*>(find(u"TExternalObject"));
    auto* metaClass = dynamic_cast<TCVNMetaClassTypeDeclarationNode*>(find(u"TClass"));
    // The casts also check the kind of each declaration; a class that was found but has the wrong
    // node type stops the test here.
    ASSERT_TRUE(object && exception && external && metaClass);
    EXPECT_EQ(program.FExceptionClassTypeDeclaration, exception);
    EXPECT_EQ(exception->GetAncestorClassTypeDeclaration(), object);
    // The ancestor accepts the descendant, so an Exception can stand where a TObject is wanted.
    EXPECT_TRUE(object->IsCompatibleType(exception));
    EXPECT_EQ(exception->FLastMemberIndex, 3);
    EXPECT_EQ(external->FDeclarationType, dtExternal);
    EXPECT_EQ(object->FDeclarationType, dtInternal);
    EXPECT_EQ(metaClass->FClassTypeDeclaration, object);
    // Goes through the table of names itself, so a name added there without a declaration behind
    // it fails here.
    for (const char16_t* name : CVNBuiltInRoutineNames)
        EXPECT_NE(dynamic_cast<TCVNBuiltInRoutineDeclarationNode*>(find(name)), nullptr) << U8(name);
    EXPECT_NE(find(u"__Get__Variable__"), nullptr);
    EXPECT_NE(find(u"__Set__Variable__"), nullptr);
    // 11 internal types (Enum has no name), 4 classes, 83 built-in routines, 2 accessors.
    EXPECT_EQ(predeclared->FDeclarations->Count(), 11 + 4 + 83 + 2);

    // The environment survives a reset; String has Char as element type.
    program.Reset();
    // Runs on a program node without units, after the reset; the checks that follow show that the
    // predeclared types are still there.
    program.CompileInterface();
    TCVNInternalTypeDeclarationNode* string = predeclared->GetInternalType(btString);
    // String acts as an array of Char with one dimension, while Integer below has no element type
    // and no dimension.
    EXPECT_EQ(string->GetElementTypeDeclaration(), predeclared->GetInternalType(btChar));
    EXPECT_EQ(string->GetDimensions(), 1);
    EXPECT_EQ(predeclared->GetInternalType(btInteger)->GetElementTypeDeclaration(), nullptr);
    EXPECT_EQ(predeclared->GetInternalType(btInteger)->GetDimensions(), 0);
    EXPECT_EQ(program.ClassTypeDeclarations().Count(), 2); // TObject and Exception live in class heaps
}

// ---- Type rules -----------------------------------------------------------------------------------------------------

TEST(CVNUnits, AssignmentAndCastRules)
{
    // No source is compiled here; the rules are asked directly of declaration nodes.
    TCVNProgramNode program(nullptr);
    TCVNProgramInterfaceNode* predeclared = program.ProgramInterface();
    const auto type = [&](TCVNBaseType AType) { return predeclared->GetInternalType(AType); };
    // Enumerations and classes have no ready-made internal type with a name, so stand-alone nodes
    // get their base type set by hand.
    TCVNEnumeratedTypeDeclarationNode enumeration(predeclared);
    enumeration.FBaseType = btEnum;
    TCVNClassTypeDeclarationNode instance(predeclared, dtNormal), classType(predeclared, dtNormal);
    instance.FBaseType = btInstance;
    classType.FBaseType = btClass;

    // Assignable is the implicit conversion and Castable the one written out. Neither follows from
    // the other: Char goes to String by assignment but not by cast, and Integer goes to Char by
    // cast but not by assignment.
    struct TCase {
        const TCVNTypeDeclarationNode* Target;
        // May be null, which stands for a source without a known type; it must be refused for both
        // questions and not dereferenced.
        const TCVNTypeDeclarationNode* Source;
        bool Assignable;
        bool Castable;
    };
    const TCase cases[] = {
        {type(btInteger), &enumeration, true, true},  {&enumeration, type(btInteger), false, true},
        {type(btDouble), type(btInteger), true, true}, {type(btInteger), type(btDouble), false, false},
        {type(btChar), type(btInteger), false, true},  {type(btBoolean), type(btInteger), false, true},
        {type(btDateTime), type(btInteger), false, true}, {type(btInteger), type(btChar), false, true},
        {type(btString), type(btChar), true, false},    {type(btChar), type(btString), false, false},
        {type(btVariant), type(btNil), true, true},    {type(btVariant), &instance, true, true},
        {type(btInteger), type(btVariant), true, true}, {&instance, &classType, false, true},
        {&instance, type(btNil), true, true},          {type(btNil), type(btNil), false, false},
        {type(btInteger), nullptr, false, false},
    };
    for (const TCase& c : cases) {
        // The label covers the null source, since reading its identifier would crash before the
        // comparison is made.
        const std::string text = U8(c.Target->FIdentifier) + " <- " + (c.Source ? U8(c.Source->FIdentifier) : "nil");
        EXPECT_EQ(c.Target->IsAssignableFrom(c.Source), c.Assignable) << text;
        EXPECT_EQ(c.Target->IsCastableFrom(c.Source), c.Castable) << text;
    }
    // The order of the two types must not matter: Integer with Double gives Double from either
    // side. String with Boolean gives String.
    EXPECT_EQ(type(btInteger)->GetCommonType(type(btDouble)), type(btDouble));
    EXPECT_EQ(type(btDouble)->GetCommonType(type(btInteger)), type(btDouble));
    EXPECT_EQ(type(btString)->GetCommonType(type(btBoolean)), type(btString));
    EXPECT_TRUE(type(btInteger)->IsSameType(type(btInteger)));
    EXPECT_FALSE(type(btInteger)->IsSameType(nullptr));

    // Arrays accept each other only through their element types.
    TCVNArrayTypeDeclarationNode integers(predeclared), doubles(predeclared);
    // All arrays share the base type btArray, so what tells these two apart is the element type
    // set below.
    integers.FBaseType = doubles.FBaseType = btArray;
    integers.FElementTypeDeclaration = type(btInteger);
    doubles.FElementTypeDeclaration = type(btDouble);
    // Follows from the elements: Double takes Integer, so an array of Double takes an array of
    // Integer, and the reverse fails for the same reason.
    EXPECT_TRUE(doubles.IsAssignableFrom(&integers));
    EXPECT_FALSE(integers.IsAssignableFrom(&doubles));
    EXPECT_FALSE(type(btArray)->IsAssignableFrom(&integers)); // the bare Array type has no element type
    EXPECT_TRUE(type(btArray)->IsAssignableFrom(type(btNil)));

    // Categories: Variant belongs to every one.
    EXPECT_TRUE(type(btInteger)->IsNumeric() && type(btInteger)->IsOrdinal() && !type(btInteger)->IsText());
    // Ordinal and numeric are separate: an enumeration can be counted through but is no number.
    EXPECT_TRUE(enumeration.IsOrdinal() && !enumeration.IsNumeric());
    EXPECT_TRUE(type(btChar)->IsText() && type(btChar)->IsChar() && !type(btString)->IsChar());
    EXPECT_TRUE(instance.IsNilable() && instance.IsInstance() && !type(btString)->IsNilable());
    const TCVNTypeDeclarationNode* variant = type(btVariant);
    EXPECT_TRUE(variant->IsNumeric() && variant->IsOrdinal() && variant->IsText() && variant->IsBoolean() &&
                variant->IsChar() && variant->IsDateTime() && variant->IsNilable() && variant->IsArray() &&
                variant->IsInstance() && variant->IsMethod() && variant->IsVariant());
    // Type names compare without regard to case.
    EXPECT_TRUE(type(btInteger)->OfType(u"INTEGER"));
}

// ---- Section grammar ------------------------------------------------------------------------------------------------

TEST(CVNUnits, SectionGrammar)
{
    // Each case is one unit with the phase events expected from its types and a message to look
    // for.
    struct TCase {
        const char16_t* Unit;
        // Empty for the faulty units. For the valid one the phases go over the whole section in
        // turn: all builds, then all checks, then all implementations, each in source order.
        std::vector<std::string> Events;
        std::string Message; // expected among the messages ("" : none at all)
    };
    // The columns show how the words were read. In the second case 5:13 is the D, so "constructor"
    // had already been taken as a constant's name and "=" was expected next. In the fourth, 5:9 is
    // "function", so "class" was taken in the same way.
    const TCase cases[] = {
        // "destructor" ends a const block in an interface (and is then unexpected); "constructor" does not.
        {u"unit A;\ninterface\nconst\n  a = 1;\ndestructor D;\nimplementation\nend.",
         {},
         "A 5:1 Expected const, type, var, function, procedure, external but instead found destructor"},
        {u"unit A;\ninterface\nconst\n  a = 1;\nconstructor D;\nimplementation\nend.",
         {},
         "A 5:13 Expected = but instead found D"},
        // "external = Integer" declares a value type named external; external E = class an external class.
        {u"unit A;\ninterface\ntype\n  external = Integer;\n  external E = class;\n  T = Integer;\nimplementation\n"
         u"end.",
         {"build external", "build E external", "build T", "check external", "check E external", "check T",
          "implementation external", "implementation E external", "implementation T"},
         ""},
        // "class" does not end a const block in an implementation: it is read as a constant's name.
        {u"unit A;\ninterface\nimplementation\nconst\n  class function F: Integer;\nend.",
         {},
         "A 5:9 Expected = but instead found function"},
        // An emit or module clause is reported on a non-external declaration.
        {u"unit A;\ninterface\nexternal\n  const a = 1;\nimplementation\nend.",
         {},
         "A 4:3 Expected function, procedure but instead found const"},
    };
    for (const TCase& c : cases) {
        TShop shop;
        shop.Unit(u"A", c.Unit);
        shop.Project(u"project Shop;\nuses A;\nbegin\nend.");
        // Faulty and valid units share this path. The exception belongs to the faulty ones, and
        // the checks after it look at the messages in both cases.
        try {
            shop.App->Compile(false);
        } catch (const ECVNAbortException&) {
            // A's errors abort the compilation of the program that uses it.
        }
        const std::string messages = shop.Messages();
        // A valid unit must be free of messages altogether. A faulty one may have others besides,
        // such as the program's report that A could not be compiled, so a part of the text is
        // enough.
        if (c.Message.empty())
            EXPECT_EQ(messages, "") << U8(c.Unit);
        else
            EXPECT_NE(messages.find(c.Message), std::string::npos) << U8(c.Unit) << "\n" << messages;
        EXPECT_EQ(EventLog, c.Events) << U8(c.Unit);
    }
}

TEST(CVNUnits, TypeBlockEndsAtBeginAndUnknownKindsAreInternalErrors)
{
    TShop shop;
    // The type block is followed by "begin" with nothing in between, so that word has to end it
    // and not be read as the next type's name.
    shop.Project(u"project Shop;\ntype\n  T = Integer;\nbegin\nend.");
    ASSERT_TRUE(shop.App->Compile(false)) << shop.Messages();
    EXPECT_EQ(EventLog, (std::vector<std::string>{"build T", "check T", "implementation T"}));

    // A kind whose node class is not registered stops the build with an internal error, never a crash.
    CVNCompilerClasses().Declarations[dkProcedureType] = nullptr;
    // A procedure type is the kind whose entry was just emptied, so building this declaration has
    // nothing to create a node with.
    shop.Project(u"project Shop;\ntype\n  P = procedure(A: Integer);\nbegin\nend.");
    EXPECT_THROW(shop.App->Compile(false), Exception);
    // The failed build must not leave the program marked as partly compiled.
    EXPECT_EQ(shop.App->MainProgram()->CompileState(), csNone);
}

// ---- Global slots and the fill order of the program's instructions ---------------------------------------------------

namespace {

// A global temporary or declaration that records the requests made of it.
class TRecordedExpr : public TCVNExprNode {
public:
    // Passes no resolver: these nodes stand outside the tree, and the program knows them only by
    // their registration.
    TRecordedExpr(const char16_t* AText, TCVNBaseType ABaseType) : TCVNExprNode(nullptr), FText(AText)
    {
        // The base type takes part in the grouping, so "1" as Integer and "1" as Double get
        // separate slots.
        FGlobalExprBaseType = ABaseType;
    }
    // The text is the other half of what decides sharing: two expressions of one base type with
    // equal texts are given one slot.
    String GetText() const override { return FText; }
    // Keeps the slot where the test can read it after emission.
    void AssignStackIndex(int32_t AStackIndex) override { FTemporaryStackIndex = AStackIndex; }
    // Logs at the moment the program is filled, not when it runs. The instruction it gives back
    // does nothing, so such a program can be emitted freely.
    TCVNInstructionPtr CreateInitializeInstruction(bool AGlobal) override
    {
        EventLog.push_back("temporary " + U8(FText) + " " + U8(BaseTypeName(FGlobalExprBaseType)) +
                           (AGlobal ? " global" : ""));
        return std::make_unique<TCVNNonOperationInstruction>(this);
    }
    String FText;
};

// The declaration counterpart of TRecordedExpr. Declarations get a slot each and are not shared by
// text.
class TRecordedGlobal : public TCVNDeclarationNode {
public:
    TRecordedGlobal(const char16_t* AName, bool AReadOnly) : TCVNDeclarationNode(nullptr)
    {
        FIdentifier = AName;
        // Decides which list takes the declaration: read-only ones go with the constants, the
        // others with the variables.
        FIsReadOnly = AReadOnly;
    }
    void SetStackIndex(int32_t AIndex) override { FStackIndex = AIndex; }
    TCVNInstructionPtr CreateInitializeInstruction() override
    {
        EventLog.push_back("global " + U8(FIdentifier));
        return std::make_unique<TCVNNonOperationInstruction>(this);
    }
    // Stays at -1 until a slot is assigned, so a declaration that was passed over cannot be
    // mistaken for one that has a slot.
    int32_t FStackIndex = -1;
};

} // namespace

// Emits three times: an empty program, one with registrations, and one after they were withdrawn.
TEST(CVNUnits, GlobalSlotsStartAtOneAndEqualTextsShareASlot)
{
    TShop shop;
    shop.Project(u"project Shop;\nbegin\nend.");
    ASSERT_TRUE(shop.App->Compile(false)) << shop.Messages();
    TCVNProgramInstructions* empty = shop.Emit();
    ASSERT_NE(empty, nullptr);
    // Slot 0 is not handed out, so even a program without globals has a stack size of 1.
    EXPECT_EQ(empty->FInitialGlobalStackSize, 1);
    EXPECT_EQ(empty->FHeapStackCount, 2); // TObject and Exception
    EXPECT_NE(empty->FBlock, nullptr);
    EXPECT_EQ(empty->FInitializations->Count(), 0);

    TCVNProgramNode* program = shop.ProgramNode();
    // Two equal Integers, a Double with the same text and a String cover both halves of the
    // sharing rule: text and base type.
    TRecordedExpr one1(u"1", btInteger), one2(u"1", btInteger), oneDouble(u"1", btDouble), text(u"'a'", btString);
    TRecordedGlobal constant(u"C", true), variable(u"V", false);
    // Registered with the Double first and the Integers last, so the slots below can come out
    // right only if the program sorts by base type.
    for (TCVNExprNode* expr : {static_cast<TCVNExprNode*>(&oneDouble), static_cast<TCVNExprNode*>(&text),
                               static_cast<TCVNExprNode*>(&one1), static_cast<TCVNExprNode*>(&one2)})
        program->AddGlobalExpr(expr);
    // The variable goes in before the constant, and the slots 4 and 5 keep that order although the
    // two end up in different lists.
    program->AddGlobalDeclaration(&variable);
    program->AddGlobalDeclaration(&constant);
    program->AddGlobalDeclaration(&constant); // once only
    // The first emission and the registrations are over, so the log holds just what the next Emit
    // asks for.
    EventLog.clear();
    TCVNProgramInstructions* instructions = shop.Emit();
    // By base type (Integer, Double, String), then the declarations in registration order.
    EXPECT_EQ(one1.FTemporaryStackIndex, 1);
    // Shares slot 1 with its twin, and the log below holds a single initializer for the two.
    EXPECT_EQ(one2.FTemporaryStackIndex, 1);
    EXPECT_EQ(oneDouble.FTemporaryStackIndex, 2);
    EXPECT_EQ(text.FTemporaryStackIndex, 3);
    EXPECT_EQ(variable.FStackIndex, 4);
    EXPECT_EQ(constant.FStackIndex, 5);
    // The size is one past the last slot: slot 0, three temporaries and two declarations make 6.
    EXPECT_EQ(instructions->FInitialGlobalStackSize, 6);
    // The temporaries' initializers (one per text) in both lists, each list then its own declarations.
    EXPECT_EQ(EventLog, (std::vector<std::string>{"temporary 1 Integer global", "temporary 1 Double global",
                                                  "temporary 'a' String global", "global C",
                                                  "temporary 1 Integer global", "temporary 1 Double global",
                                                  "temporary 'a' String global", "global V"}));
    // Three temporaries and the constant C. The other list has the same three with V, because each
    // list sets up its own temporaries.
    EXPECT_EQ(instructions->FReadOnlyGlobals->Count(), 4);
    EXPECT_EQ(instructions->FGlobals->Count(), 4);

    // The program keeps plain pointers to these local objects, which are destroyed before shop is.
    // They must be withdrawn before the test ends.
    for (TCVNExprNode* expr : {static_cast<TCVNExprNode*>(&oneDouble), static_cast<TCVNExprNode*>(&text),
                               static_cast<TCVNExprNode*>(&one1), static_cast<TCVNExprNode*>(&one2)})
        program->RemoveGlobalExpr(expr);
    program->RemoveGlobalDeclaration(&variable);
    program->RemoveGlobalDeclaration(&constant);
    // Sizes are worked out anew with each Emit, so nothing remains of the slots used before.
    EXPECT_EQ(shop.Emit()->FInitialGlobalStackSize, 1);
}

// Globals come first, then the defaults of the types, then the blocks of the units.
TEST(CVNUnits, ProgramInstructionsAreFilledInTheFixedOrder)
{
    TShop shop;
    shop.Unit(u"B", u"unit B;\ninterface\ntype\n  TB = Integer;\nimplementation\ninitialization\nfinalization\nend.");
    shop.Unit(u"A", u"unit A;\ninterface\nuses B;\ntype\n  TA = Integer;\nimplementation\ninitialization\n"
                    u"finalization\nend.");
    // C has no types, so it adds nothing to the defaults, but it still takes its place in both
    // block lists.
    shop.Unit(u"C", u"unit C;\ninterface\nimplementation\nend."); // no blocks written: empty ones all the same
    shop.Project(u"project Shop;\nuses A, C;\ntype\n  TP = Integer;\nbegin\nend.");
    ASSERT_TRUE(shop.App->Compile(false)) << shop.Messages();
    TRecordedGlobal constant(u"C", true), variable(u"V", false);
    shop.ProgramNode()->AddGlobalDeclaration(&constant);
    shop.ProgramNode()->AddGlobalDeclaration(&variable);
    EventLog.clear();
    TCVNProgramInstructions* program = shop.Emit();
    ASSERT_NE(program, nullptr);
    // The defaults follow the uses clauses: B before A, which uses it, and the program's own TP
    // last.
    EXPECT_EQ(EventLog, (std::vector<std::string>{"global C", "global V", "defaults TB", "defaults TA", "defaults TP"}));
    EXPECT_EQ(BlockUnits(*program->FInitializations), "B A C");
    // The exact reverse of the initializations, with C's empty blocks included.
    EXPECT_EQ(BlockUnits(*program->FFinalizations), "C A B");
    ASSERT_NE(program->FBlock, nullptr);
    // The main block must belong to the program's own statements, not to those of a unit.
    EXPECT_EQ(program->FBlock->FSite, shop.ProgramNode()->FProgramBlock.get());
    // Withdrawn by hand, since the program node outlives these two locals.
    shop.ProgramNode()->RemoveGlobalDeclaration(&constant);
    shop.ProgramNode()->RemoveGlobalDeclaration(&variable);
}

// ---- References -----------------------------------------------------------------------------------------------------

TEST(CVNUnits, TypeAndUnitReferencesParseAndBind)
{
    // One line holds all the pieces in the order they are read. The builder moves on through it,
    // so each step depends on the one before having consumed exactly its own part.
    comptest::TParse parse(u"Array of Integer; TName; uses A, B; uses ; 7");
    TCVNTypeReferenceNode array(parse.Root.get()), name(parse.Root.get());
    array.Build(parse.Builder);
    // The source says "Array", while the stored name begins with the fixed spelling "array of".
    EXPECT_EQ(array.FIdentifier, u"array of Integer");
    EXPECT_EQ(array.FDimensions, 1);
    EXPECT_EQ(array.ElementTypeReference()->FIdentifier, u"Integer");
    // Building a type reference stops before the semicolon, so the caller takes it. The uses
    // clause below takes its own, and the next keyword can be read straight away.
    parse.Builder.ExpectChar(u';');
    name.Build(parse.Builder);
    EXPECT_EQ(name.FIdentifier, u"TName");
    EXPECT_EQ(name.GetDimensions(), 1); // unbound
    parse.Builder.ExpectChar(u';');
    TCVNUnitReferenceNodes uses(parse.Root.get()), empty(parse.Root.get());
    // The caller accepts "uses"; Build starts at the first name.
    ASSERT_TRUE(parse.Builder.AcceptKeyword(u"uses"));
    uses.Build(parse.Builder);
    ASSERT_EQ(uses.Count(), 2);
    EXPECT_EQ(uses.GetUnitReference(0)->FIdentifier, u"A");
    EXPECT_EQ(uses.GetUnitReference(1)->FIdentifier, u"B");
    // These entries hang under the parse root and not under a unit's interface.
    EXPECT_FALSE(uses.GetUnitReference(0)->InInterface());
    ASSERT_TRUE(parse.Builder.AcceptKeyword(u"uses"));
    empty.Build(parse.Builder);
    EXPECT_EQ(empty.Count(), 0);
    // The remaining 7 is no identifier. Build reports it and returns instead of throwing.
    TCVNTypeReferenceNode number(parse.Root.get());
    number.Build(parse.Builder);
    // The sole message of the whole line, which also shows that the empty uses clause raised none.
    // Column 44 is the 7.
    EXPECT_EQ(parse.Messages(), (std::vector<std::string>{"E 1:44 Expected identifier but instead found 7"}));

    // Binding: a new name unbinds, the same name keeps the binding; unbound references compare their names.
    TCVNInternalTypeDeclarationNode integer(parse.Root.get(), btInteger);
    // Binding works in both directions: the reference gets its declaration, and the declaration
    // counts the reference.
    name.SetDeclaration(&integer);
    name.SetIdentifier(u"TName");
    EXPECT_EQ(name.FDeclaration, &integer);
    EXPECT_EQ(integer.References()->Count(), 1);
    // Renaming must also take the reference out of the declaration's list, or the old type would
    // still look used.
    name.SetIdentifier(u"Other");
    EXPECT_EQ(name.FDeclaration, nullptr);
    EXPECT_EQ(integer.References()->Count(), 0);
    TCVNTypeReferenceNode lower(parse.Root.get()), upper(parse.Root.get());
    // Neither reference has a declaration, so the names decide, and they compare without regard to
    // case.
    lower.SetIdentifier(u"tname");
    upper.SetIdentifier(u"TNAME");
    EXPECT_TRUE(lower.IsSameTypeAs(&upper));
    upper.Assign(name);
    EXPECT_EQ(upper.FIdentifier, u"Other");
    // A declaration that goes unbinds its references.
    {
        // Lives only inside this block. When it is destroyed while upper still refers to it, upper
        // must be set back to null, or it would keep a dangling pointer.
        TCVNInternalTypeDeclarationNode temporary(parse.Root.get(), btDouble);
        upper.SetDeclaration(&temporary);
    }
    EXPECT_EQ(upper.FDeclaration, nullptr);
}

// The messages are collected and compared at the end. Seven checks are made and four of them
// report.
TEST(CVNUnits, ExternalAndNonExternalDeclarationsStayApart)
{
    // The text gives the keyword checks a current token; its position, 1:1, appears in the last
    // message.
    comptest::TParse parse(u"emit");
    TCVNInternalTypeDeclarationNode internal(parse.Root.get(), btInteger);
    TCVNClassTypeDeclarationNode normal(parse.Root.get(), dtNormal), external(parse.Root.get(), dtExternal);
    normal.FIdentifier = u"TNormal";
    external.FIdentifier = u"TExternal";
    // One reference serves for all checks and is bound to another declaration in between. The name
    // T and the position 2:4 in the messages come from the reference, not from the declaration it
    // points to.
    TCVNTypeReferenceNode reference(parse.Root.get());
    reference.FLine = 2;
    reference.FColumn = 4;
    reference.SetIdentifier(u"T");
    reference.SetDeclaration(&external);
    normal.CheckExternalReference(&reference);
    external.CheckExternalReference(&reference); // same kind: nothing
    reference.SetDeclaration(&normal);
    external.CheckExternalReference(&reference);
    reference.SetDeclaration(&internal);
    external.CheckExternalReference(&reference); // internal counts as non-external
    normal.CheckExternalReference(&reference);   // internal and normal: nothing
    // Just the normal class objects to "emit"; the external one accepts it on the next line.
    normal.CheckKeywordAllowed(parse.Builder);
    external.CheckKeywordAllowed(parse.Builder);
    EXPECT_EQ(parse.Messages(),
              (std::vector<std::string>{
                  "E 2:4 The external declaration T cannot be referenced in a non-external declaration",
                  "E 2:4 The non-external declaration T cannot be referenced in an external declaration",
                  "E 2:4 The non-external declaration T cannot be referenced in an external declaration",
                  "E 1:1 The emit keyword is not allowed with non-external declarations"}));
    EXPECT_TRUE(internal.IsPredeclared());
    EXPECT_TRUE(external.FReferences->Count() == 0 && !external.TracksReferences() && !external.IsEmitted());
}

namespace {

// A constant and a variable that write their names as their JavaScript.
class TNamedConstant : public TCVNConstantDeclarationNode {
public:
    // Marked as referenced from the start, since the list leaves out declarations that nothing
    // refers to.
    TNamedConstant(TCVNNode* AResolver, const char16_t* AName) : TCVNConstantDeclarationNode(AResolver)
    {
        FIdentifier = AName;
        FReferenced = true;
    }
    // Writes no "const", comma or semicolon; the list adds those around it.
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override { AEmitter.Emit(FIdentifier + u" = 1"); }
};

// Writes the bare name without a value, so the list must choose "var" by the kind of node.
class TNamedVariable : public TCVNVariableDeclarationNode {
public:
    TNamedVariable(TCVNNode* AResolver, const char16_t* AName) : TCVNVariableDeclarationNode(AResolver)
    {
        FIdentifier = AName;
        FReferenced = true;
    }
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override { AEmitter.Emit(FIdentifier); }
};

} // namespace

TEST(CVNUnits, ConstantsAndVariablesAreWrittenAsJavaScriptLists)
{
    // Made without a resolver; the nodes appended are owned by the list.
    TCVNSectionDeclarationNodes list(nullptr);
    list.Append(std::make_unique<TNamedConstant>(nullptr, u"a"));
    list.Append(std::make_unique<TNamedConstant>(nullptr, u"b"));
    // Append returns the node added, which lets the flag be set in the same statement.
    list.Append(std::make_unique<TNamedVariable>(nullptr, u"c"))->FReferenced = true;
    // Overrides the constructor's flag, and so the name "unused" must not appear in either output.
    list.Append(std::make_unique<TNamedConstant>(nullptr, u"unused"))->FReferenced = false;
    TCVNJavaScriptEmitter emitter;
    list.EmitJavaScriptDeclarations(emitter);
    // Neighbours of one kind share a statement, and the change from constant to variable closes it
    // and opens the next. An empty line ends the whole list.
    EXPECT_EQ(U8(emitter.GetText()), "const a = 1, b = 1;\r\nvar c;\r\n\r\n");
    // Empties the emitter so that the second text stands alone; the compressed setting is made
    // before anything is written again.
    emitter.Reset();
    emitter.SetCompressed(true);
    list.EmitJavaScriptDeclarations(emitter);
    // The same grouping without line breaks and without the blank after the comma.
    EXPECT_EQ(U8(emitter.GetText()), "const a = 1,b = 1;var c;");
}

// ---- Failures in the middle of a phase ------------------------------------------------------------------------------

namespace {

// Switches the failure on for one emission. It is shared by all TFailingType nodes, so it has to
// be set back before the next Emit.
bool FailDefaults = false;

// Behaves as the recording type it derives from until the switch is set, so the log stays
// comparable with the other tests.
class TFailingType : public unitkit::TRecordedValueType {
public:
    using unitkit::TRecordedValueType::TRecordedValueType;
    void EmitDefaultInstructions() override
    {
        // Thrown before the base class can log, in the middle of a unit's emission while the marks
        // of that unit are set.
        if (FailDefaults)
            throw Exception(u"defaults failed");
        unitkit::TRecordedValueType::EmitDefaultInstructions();
    }
};

} // namespace

// Makes the first emission fail and checks that the second runs as if nothing had happened.
TEST(CVNUnits, PhaseFlagsAreClearedWhenAPhaseFails)
{
    TShop shop;
    // Replaced before the sources are compiled, because the nodes are created while the type
    // sections are read.
    CVNCompilerClasses().Declarations[dkValueType] =
        [](TCVNNode* AResolver, TCVNDeclarationType AType) -> std::unique_ptr<TCVNSectionDeclarationNode> {
        return std::make_unique<TFailingType>(AResolver, AType);
    };
    // A and B use each other in their implementations, so the marks against endless recursion are
    // really needed here.
    TCVNApplicationUnit* a =
        shop.Unit(u"A", u"unit A;\ninterface\ntype\n  TA = Integer;\nimplementation\nuses B;\nend.");
    shop.Unit(u"B", u"unit B;\ninterface\ntype\n  TB = Integer;\nimplementation\nuses A;\nend.");
    shop.Project(u"project Shop;\nuses A;\nbegin\nend.");
    ASSERT_TRUE(shop.App->Compile(false)) << shop.Messages();
    FailDefaults = true;
    // The exception has to come through Emit unchanged in kind, not be swallowed along the way.
    EXPECT_THROW(shop.Emit(), Exception);
    FailDefaults = false;
    TCVNUnitNode* nodeA = TShop::UnitNode(a);
    // The mark for work under way must be cleared on the way out. If it stayed set, the next Emit
    // would take A for a unit already being handled and pass it over.
    EXPECT_FALSE(nodeA->FEmittingInstructions);
    // A failed phase must not count as done either, or A's defaults would be left out from then
    // on.
    EXPECT_FALSE(nodeA->FDefaultInstructionsEmitted);
    EventLog.clear();
    ASSERT_NE(shop.Emit(), nullptr);
    // Both types appear, once each, so the repeated emission left nothing out and did nothing
    // twice.
    EXPECT_EQ(EventLog, (std::vector<std::string>{"defaults TA", "defaults TB"}));
    // This check belongs to the compile phase that went well: it is no longer running and keeps
    // its done mark, untouched by the failed emission.
    EXPECT_FALSE(nodeA->FReferenceCheck.Running);
    EXPECT_TRUE(nodeA->FReferenceCheck.Done);
}

// ---- Running ----------------------------------------------------------------------------------------------------------

namespace {

// Filled while the program runs, whereas EventLog is filled while it is compiled and emitted.
std::vector<std::string> RunLog;

// Appends a text to the run log when it runs.
class TRunLogInstruction : public TCVNInstruction {
public:
    // Takes the text by value and moves it in, so the instruction does not depend on the caller's
    // string.
    TRunLogInstruction(TCVNNode* ANode, std::string AText) : TCVNInstruction(ANode), FText(std::move(AText)) {}
    // Uses nothing of the execution context, so the log shows just the order in which instructions
    // run.
    void Execute(TCVNExecutionContextBase&) const override { RunLog.push_back(FText); }

private:
    std::string FText;
};

// A call statement whose instruction logs the name called.
class TLoggingCall : public comptest::TCall {
public:
    using comptest::TCall::TCall;
    TCVNInstructionPtr CreateInstruction() override
    {
        // A call without expressions hands a null pointer to the cast, which gives null again and
        // leads to the text "?".
        const auto* reference = dynamic_cast<const TCVNReferenceExprNode*>(Exprs.empty() ? nullptr : Exprs[0].get());
        return std::make_unique<TRunLogInstruction>(this, reference ? U8(reference->FIdentifier) : "?");
    }
};

// Unlike its base class it writes nothing at emission; the entry is made when the initializer is
// executed.
class TLoggingGlobal : public TRecordedGlobal {
public:
    using TRecordedGlobal::TRecordedGlobal;
    TCVNInstructionPtr CreateInitializeInstruction() override
    {
        return std::make_unique<TRunLogInstruction>(this, "global " + U8(FIdentifier));
    }
};

} // namespace

TEST(CVNUnits, ProgramWithGlobalsAndUnitBlocksRuns)
{
    TShop shop;
    // Has to be in place before Compile, as the statement nodes are made while the blocks are
    // parsed. The names called, such as InitB, are declared nowhere and serve only as labels.
    CVNCompilerClasses().Nodes.Call = [](TCVNNode* AResolver, TCVNStatementNode* AUpper) -> TCVNStatementNodePtr {
        return std::make_unique<TLoggingCall>(AResolver, AUpper);
    };
    shop.Unit(u"B", u"unit B;\ninterface\nimplementation\ninitialization\n  InitB;\nfinalization\n  DoneB;\nend.");
    // Two statements in one block check the order inside a unit as well as between units.
    shop.Unit(u"A", u"unit A;\ninterface\nuses B;\nimplementation\ninitialization\n  InitA1;\n  InitA2\nfinalization\n"
                    u"  DoneA;\nend.");
    shop.Project(u"project Shop;\nuses A;\nbegin\n  Main;\nend.");
    ASSERT_TRUE(shop.App->Compile(false)) << shop.Messages();
    TLoggingGlobal constant(u"C", true), variable(u"V", false);
    shop.ProgramNode()->AddGlobalDeclaration(&constant);
    shop.ProgramNode()->AddGlobalDeclaration(&variable);
    TCVNProgramInstructions* program = shop.Emit();
    ASSERT_NE(program, nullptr);
    // Slot 0 and the two globals; the program registers no temporaries.
    EXPECT_EQ(program->FInitialGlobalStackSize, 3);

    RunLog.clear();
    {
        // The context lives in a block of its own, so it is gone before the log is compared and
        // before the globals are withdrawn.
        TCVNExecutionContext context(shop.App.get());
        // The program must be handed over before Start, which runs it.
        context.SetProgramInstructions(program);
        context.Start();
    }
    // Globals first, then the initializations with B before A, the main block, and the
    // finalizations in reverse with A before B.
    EXPECT_EQ(RunLog, (std::vector<std::string>{"global C", "global V", "InitB", "InitA1", "InitA2", "Main", "DoneA",
                                                "DoneB"}));
    // Both globals are locals that shop outlives, so the program must forget them here.
    shop.ProgramNode()->RemoveGlobalDeclaration(&constant);
    shop.ProgramNode()->RemoveGlobalDeclaration(&variable);
}
