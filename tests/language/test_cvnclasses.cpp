// Tests of class types: instance layout, virtual method tables, member visibility across units, the override,
// default-property and constructor/destructor rules with their messages, member defaults, property overrides,
// external class accessors, the built-in methods of the root classes, and class and metaclass typing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "foundation/cvnstring.h"
#include "language/syntax/cvnclassdecl.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnunitnode.h"
#include "tests/language/unitkit.h"

namespace {

using unitkit::Text;

// An application compiled with the class declarations (and the kit's statements for program bodies).
struct TClassApp : unitkit::TCompiledApp {
    // With AKeepNodes the nodes stay after errors (missing method bodies), so that the tests can look at them;
    // errors are then not recorded.
    explicit TClassApp(bool AKeepNodes = false, TCVNApplicationType AType = atServerApplication)
        : unitkit::TCompiledApp(u"Shop", AType)
    {
        Classes.UseCompilerReferences();
        // Registration goes into the table that CVNCompilerClasses() hands out, not into this
        // object, and it must be done before Compile parses any class type. Since the table cases
        // build a new app for each row, it runs many times in one test process.
        RegisterClassDeclarationClasses(CVNCompilerClasses());
        // cmComplete is needed whenever a test has to read the nodes of a program that has errors,
        // for example an override declared without a body. Tests that compare messages must leave
        // it off.
        if (AKeepNodes)
            App->SetCompileMode(cmComplete);
    }
    // Compiles ProjectWithLib's program.
    void Compile(const std::u16string& ADeclarations, const std::u16string& ABody = u"",
                 const std::u16string& AInterface = u"")
    {
        ProjectWithLib(ADeclarations, ABody, AInterface);
        try {
            // An exception from the compiler does not reach gtest. Its text goes into Aborted, so
            // a test that must tell an aborted run from an ordinary one has to compare Aborted
            // itself.
            App->Compile(false);
        } catch (const Exception& e) {
            Aborted = Text(e.Message());
        }
    }
    // "line:column text" of each message, without the missing method bodies (method implementations are not part
    // of these tests).
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> list;
        for (int32_t i = 0; i < App->MessageCount(); ++i) {
            const std::string text = Text(App->Message(i)->MessageText());
            // With a start position of 0, rfind can match only at the beginning of the text, so
            // this is a prefix test. A message that merely contains these words further on is
            // kept.
            if (text.rfind("Implementation not found", 0) == 0)
                continue;
            list.push_back(std::to_string(App->Message(i)->Line()) + ":" +
                           std::to_string(App->Message(i)->Column()) + " " + text);
        }
        return list;
    }
    // Tests that expect a clean compilation compare this with an empty string, so a failure prints
    // every unexpected message with its position.
    std::string AllMessages() const
    {
        std::string text;
        for (const std::string& message : Messages())
            text += message + "\n";
        return text;
    }
    // Looks in three places in turn: the program's own declarations, then the library unit if
    // there is one, then the program's wider FindDeclaration. The last step is how TObject and
    // Exception are reached, which no test declares. The result is null both for an unknown name
    // and for a name that is not a class.
    TCVNClassDeclarationNode* Class(const char16_t* AName) const
    {
        TCVNDeclarationNode* found = ProgramNode()->FDeclarationsTable->FindFirstDeclaration(AName);
        if (!found && Lib)
            found = UnitNode(Lib)->FDeclarationsTable->FindFirstDeclaration(AName);
        if (!found)
            found = ProgramNode()->FindDeclaration(AName);
        return dynamic_cast<TCVNClassDeclarationNode*>(found);
    }
    // Finds a declaration in the table of AClass; AIndex chooses among several with the same name.
    // An unknown class, an unknown name, an index past the end and a declaration of another kind
    // than T all give null, so check the result before using it where the test could fail that
    // way.
    template <class T> T* Member(const char16_t* AClass, const char16_t* AName, int AIndex = 0) const
    {
        TCVNClassDeclarationNode* owner = Class(AClass);
        TCVNNodes* nodes = owner ? owner->FDeclarationsTable->FindNodes(AName) : nullptr;
        return nodes && AIndex < nodes->Count() ? dynamic_cast<T*>(nodes->GetNode(AIndex)) : nullptr;
    }

    std::string Aborted; // the message of an aborted compilation
};

// "A.V1, B.V2": the virtual method table of a class.
std::string VirtualTable(const TCVNClassDeclarationNode* AClass)
{
    std::string text;
    // The text before the dot is the class that declares the method in that entry, not the class
    // whose table is listed. That is what makes an override visible: the entry changes from A.V1
    // to C.V1 while its position stays the same.
    for (const TCVNClassMethodDeclarationNode* method : AClass->FVirtualRoutineDeclarations) {
        if (!text.empty())
            text += ", ";
        // A method without an owning class is written with nothing before the dot, which avoids
        // reading through a null pointer.
        text += Text(method->FClassTypeDeclaration ? method->FClassTypeDeclaration->FIdentifier : String()) + "." +
                Text(method->FIdentifier);
    }
    return text;
}

} // namespace

// B is declared before its ancestor A, so slots cannot simply be handed out in source order. A's x
// and y must get 0 and 1 first, and B's z then continues at 2.
TEST(CVNClasses, LayoutPutsAncestorSlotsFirstWhateverTheOrder)
{
    TClassApp app;
    app.Compile(u"type\n  B = class(A)\n    z: Integer;\n  end;\n  A = class\n    x, y: Integer;\n    class c: Integer;\n"
                u"  end;\n");
    EXPECT_EQ(app.AllMessages(), "");
    ASSERT_NE(app.Class(u"A"), nullptr);
    ASSERT_NE(app.Class(u"B"), nullptr);
    // FLastMemberIndex is one past the highest slot in use: 2 for A with slots 0 and 1, and 3 for
    // B. The class variable c is not counted, or A would have 3.
    EXPECT_EQ(app.Class(u"A")->FLastMemberIndex, 2);
    EXPECT_EQ(app.Class(u"B")->FLastMemberIndex, 3);
    EXPECT_EQ(app.Member<TCVNFieldDeclarationNode>(u"A", u"x")->FMemberIndex, 0);
    EXPECT_EQ(app.Member<TCVNFieldDeclarationNode>(u"A", u"y")->FMemberIndex, 1);
    EXPECT_EQ(app.Member<TCVNFieldDeclarationNode>(u"B", u"z")->FMemberIndex, 2);
    // A class variable is read from global storage, while an instance variable is read through the
    // object expression. This is why c needs no slot in the instance.
    EXPECT_EQ(app.Member<TCVNFieldDeclarationNode>(u"A", u"c")->GetReadLocation(), ioGlobal);
    EXPECT_EQ(app.Member<TCVNFieldDeclarationNode>(u"A", u"x")->GetReadLocation(), ioExpr);
    // A class without an ancestor derives from TObject.
    EXPECT_EQ(Text(app.Class(u"A")->FAncestorClassTypeDeclaration->FIdentifier), "TObject");
    EXPECT_EQ(Text(app.Class(u"A")->GetAsString()), "A = class(TObject)");
}

TEST(CVNClasses, VirtualTablesKeepIndexesAndTakeTheMostDerivedMethod)
{
    // C.V1 is an override without a body and not abstract, which is an error in a normal
    // compilation. The nodes must survive it for the tables to be read.
    TClassApp app(true);
    app.Compile(u"type\n  C = class(B)\n    procedure V1; override;\n  end;\n"
                u"  A = class\n    procedure V1; virtual; abstract;\n  end;\n"
                u"  B = class(A)\n    procedure V2; virtual; abstract;\n  end;\n");
    EXPECT_EQ(app.AllMessages(), "");
    // TObject's virtual Create and Destroy come first in every table.
    EXPECT_EQ(VirtualTable(app.Class(u"A")), "TObject.Create, TObject.Destroy, A.V1");
    // A new virtual method is appended behind the inherited entries, so V2 becomes entry 3. In C
    // the override takes over entry 2, and V2 stays where B put it. Code that calls through an
    // index relies on this.
    EXPECT_EQ(VirtualTable(app.Class(u"B")), "TObject.Create, TObject.Destroy, A.V1, B.V2");
    EXPECT_EQ(VirtualTable(app.Class(u"C")), "TObject.Create, TObject.Destroy, C.V1, B.V2");
    auto* v1 = app.Member<TCVNClassMethodDeclarationNode>(u"C", u"V1");
    ASSERT_NE(v1, nullptr);
    // Entries 0 and 1 belong to TObject's Create and Destroy, so the first virtual method of A,
    // and with it its override in C, has index 2.
    EXPECT_EQ(v1->FVirtualIndex, 2);
    // The flag is set on the ancestor's method, the one being replaced, not on the overriding one.
    EXPECT_TRUE(app.Member<TCVNClassMethodDeclarationNode>(u"A", u"V1")->GetIsOverridden());
    // An abstract method without a body occupies its entry with the abstract routine instruction.
    TCVNClassDeclarationNode* c = app.Class(u"C");
    // Nothing is emitted in this test, so the instruction table is built by an explicit call. It
    // has one instruction for each of the four methods in C's virtual table.
    c->BuildVirtualRoutineInstructions();
    ASSERT_EQ(c->FVirtualRoutineInstructions.size(), 4u);
    EXPECT_EQ(c->FVirtualRoutineInstructions[3],
              app.Member<TCVNClassMethodDeclarationNode>(u"B", u"V2")->GetAbstractRoutineInstruction());
}

TEST(CVNClasses, MessageTable)
{
    // Each row is a set of declarations with the messages it must give, as line and column in the
    // whole program, both counted from 1. In the first row the override is on the sixth line of
    // the declarations and its name follows four blanks and "procedure ", which gives 7:15. The
    // two rows with a scalar default property belong together: the Integer one is refused, the
    // String one is accepted.
    struct TCase {
        const char16_t* Declarations;
        // The complete list in order, not a selection. A row with one entry therefore also shows
        // that the first error causes no further ones, as with the two classes that name each
        // other as ancestor, where only the first is reported. An empty list means a clean
        // compilation.
        std::vector<std::string> Expected;
    } cases[] = {
        {u"type\n  A = class\n    procedure M(x: Integer); virtual; abstract;\n  end;\n"
         u"  B = class(A)\n    procedure M(x: String); override;\n  end;\n",
         {"7:15 Ancestor method declaration not found for the overridden M method declaration"}},
        {u"type\n  A = class\n    procedure M; virtual; abstract;\n  end;\n"
         u"  B = class(A)\n    procedure M;\n  end;\n",
         {"7:15 The M method declaration hides the ancestor method declaration"}},
        {u"type\n  A = class\n    function GetS(i: Integer): String; virtual; abstract;\n"
         u"    property S[i: Integer]: String read GetS; default;\n"
         u"    property T[i: Integer]: String read GetS; default;\n  end;\n",
         {"6:14 Only one default array property allowed per class"}},
        {u"type\n  A = class\n    n: Integer;\n    property N2: Integer read n; default;\n  end;\n",
         {"5:14 The DEFAULT keyword can only be used with array or event properties"}},
        {u"type\n  A = class\n    s: String;\n    property S2: String read s; default;\n  end;\n", {}},
        {u"type\n  A = class\n    constructor Make: Integer;\n  end;\n",
         {"4:21 Procedures cannot have a result"}},
        {u"type\n  A = class\n    destructor Kill(x: Integer);\n  end;\n",
         {"4:16 The Kill destructor cannot accept parameters or return a result"}},
        {u"type\n  A = class(A)\n  end;\n",
         {"3:13 Ancestor class type reference A cannot refer to the same class type declaration"}},
        {u"type\n  A = class(B)\n  end;\n  B = class(A)\n  end;\n",
         {"3:13 Ancestor class type reference B leads back to the A class type declaration"}},
        {u"type\n  A = class(Nothing)\n  end;\n",
         {"3:13 Expected a class type reference, instead found Nothing"}},
        {u"type\n  A = class\n  private\n    procedure M; virtual;\n  end;\n",
         {"5:18 The virtual keyword is not allowed in this scope"}},
        {u"type\n  A = class\n    function F;\n  end;\n", {"4:15 Functions must have a result"}},
        {u"type\n  A = class\n    x: Integer;\n    property P: String read x;\n  end;\n",
         {"5:29 Expected a reference to a String class member declaration compatible with the P property"}},
        {u"type\n  A = class\n    x: Integer;\n    class procedure M;\n    property P: Integer read x write M;\n  end;\n",
         {"6:38 Expected a reference to a Integer class member declaration compatible with the P property"}},
        {u"type\n  A = class\n    x: Integer;\n    property Q read x;\n  end;\n",
         {"5:14 Ancestor property declaration not found for the overridden Q property declaration"}},
        {u"type\n  A = class\n    x: Integer;\n    x: String;\n  end;\n", {"5:5 Duplicate declaration x found"}},
    };
    // Every row gets an application of its own, so no messages or declarations carry over from the
    // row before. The trace prints the declarations of the row that failed.
    for (const TCase& test : cases) {
        SCOPED_TRACE(Text(test.Declarations));
        TClassApp app;
        app.Compile(test.Declarations);
        EXPECT_EQ(app.Messages(), test.Expected);
    }
}

TEST(CVNClasses, ExternalClassesRefuseScopesAndVariables)
{
    const std::u16string source = u"type\n  external TNative = class\n  private\n    x: Integer;\n"
                                  u"    property P: Integer read write;\n  end;\n";
    // The same source is compiled twice, since the messages and the nodes cannot both be had from
    // one run. A browser application is used because a server application would also try to bind
    // TNative to a native class and report that it cannot.
    TClassApp checked(false, atBrowserApplication);
    checked.Compile(source);
    EXPECT_EQ(checked.Messages(), (std::vector<std::string>{"4:3 The private scope is not allowed in external classes",
                                                             "5:5 Class variable declarations are not allowed in "
                                                             "external classes"}));
    // The source contains errors on purpose, so the property node can be examined only when nodes
    // are kept.
    TClassApp app(true, atBrowserApplication);
    app.Compile(source);
    // Properties of an external class read and write through the class's accessors.
    auto* property = app.Member<TCVNPropertyDeclarationNode>(u"TNative", u"P");
    ASSERT_NE(property, nullptr);
    // The source writes "read write" without naming any members, so these two names are filled in
    // by the compiler. The checks on FReadMember and FWriteMember then show that the names were
    // also resolved to declarations.
    EXPECT_EQ(Text(property->GetMemberReference(mrRead)->FIdentifier), "__Get__Property__");
    EXPECT_EQ(Text(property->GetMemberReference(mrWrite)->FIdentifier), "__Set__Property__");
    EXPECT_NE(property->FReadMember, nullptr);
    EXPECT_NE(property->FWriteMember, nullptr);
    // An external class without a stated ancestor gets its own root here, where an ordinary class
    // gets TObject.
    EXPECT_EQ(Text(app.Class(u"TNative")->FAncestorClassTypeDeclaration->FIdentifier), "TExternalObject");
}

TEST(CVNClasses, FieldDefaultsAndPropertyOverrides)
{
    TClassApp app;
    // A's slots follow the order of its fields: a 0, b 1, f 2, s 3, v 4, w 5, c 6. The stack
    // indexes expected further down come from this list, so adding or moving a field changes them.
    app.Compile(u"type\n  TColor = (clRed, clGreen);\n  A = class\n    a, b: Integer = 5;\n    f: Boolean;\n"
                u"    s: String;\n    v, w: Integer;\n    c: TColor;\n    property P: Integer read v write w;\n"
                u"    property R: Integer read v;\n  end;\n"
                u"  B = class(A)\n  published\n    property P read a;\n    property R write w;\n  end;\n");
    EXPECT_EQ(app.AllMessages(), "");
    auto* a = app.Member<TCVNFieldDeclarationNode>(u"A", u"a");
    auto* b = app.Member<TCVNFieldDeclarationNode>(u"A", u"b");
    ASSERT_TRUE(a && b && a->FDefaultExpr && b->FDefaultExpr);
    // Both names come from one declaration with one "= 5", yet each field must own a separate
    // expression node with the same text.
    EXPECT_NE(a->FDefaultExpr.get(), b->FDefaultExpr.get());
    EXPECT_EQ(Text(b->FDefaultExpr->GetText()), "5");
    EXPECT_EQ(b->FMemberIndex, 1);
    auto* f = app.Member<TCVNFieldDeclarationNode>(u"A", u"f");
    // A field declared without a default still gets one that suits its type, so code that reads
    // the defaults finds an expression for f, s and c as well.
    ASSERT_TRUE(f->FDefaultExpr);
    EXPECT_EQ(Text(f->FDefaultExpr->GetText()), "false");
    auto* s = app.Member<TCVNFieldDeclarationNode>(u"A", u"s");
    ASSERT_TRUE(s->FDefaultExpr);
    EXPECT_EQ(s->FDefaultExpr->GetBaseType(), btString);
    // An enumerated field starts at the type's first member.
    auto* c = app.Member<TCVNFieldDeclarationNode>(u"A", u"c");
    ASSERT_TRUE(c->FDefaultExpr);
    EXPECT_EQ(Text(c->FDefaultExpr->GetText()), "clRed");
    EXPECT_EQ(c->FDefaultExpr->GetBaseType(), btEnum);

    // The override restating only the read member keeps the ancestor's type and write member.
    auto* p = app.Member<TCVNPropertyDeclarationNode>(u"B", u"P");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Text(p->GetTypeReference()->FIdentifier), "Integer");
    EXPECT_EQ(Text(p->FReadMember->FIdentifier), "a");
    EXPECT_EQ(Text(p->FWriteMember->FIdentifier), "w");
    // B.P reads a, which is slot 0, and still writes w, which is slot 5, the write member
    // inherited from A.P. Had the override dropped the inherited part, no write location would be
    // left.
    EXPECT_EQ(p->GetReadStackIndex(), 0);
    EXPECT_EQ(p->GetWriteStackIndex(), 5);
    // A read-only ancestor stays read-only, whatever the override says.
    auto* r = app.Member<TCVNPropertyDeclarationNode>(u"B", u"R");
    EXPECT_TRUE(r->FIsReadOnly);
    // The override names w as its write member, but A.R has none, so no write location results.
    EXPECT_EQ(r->GetWriteLocation(), ioNone);
    // Published overrides are listed once each.
    ASSERT_EQ(app.Class(u"B")->FPublishedPropertyDeclarations.size(), 2u);
    // Lookup by name ignores case, as "p" finds P. A property is not returned as a variable, and a
    // variable is also found when an ancestor declares it: B's lookup of "W" gives A's w.
    EXPECT_EQ(app.Class(u"B")->FindPropertyDeclaration(u"p"), p);
    EXPECT_EQ(app.Class(u"B")->FindVariableDeclaration(u"P"), nullptr);
    EXPECT_EQ(app.Class(u"B")->FindVariableDeclaration(u"W"), app.Member<TCVNFieldDeclarationNode>(u"A", u"w"));
}

// A property with one index calls its read method with one argument. G can take that because its
// second parameter has a default; H cannot, so only Q is refused. The write method S takes the
// index followed by the value to store.
TEST(CVNClasses, ReadMembersWithExtraParametersNeedDefaults)
{
    TClassApp app;
    app.Compile(u"type\n  A = class\n    function G(i: Integer; j: Integer = 1): String; virtual; abstract;\n"
                u"    function H(i: Integer; j: Integer): String; virtual; abstract;\n"
                u"    procedure S(i: Integer; const v: String); virtual; abstract;\n"
                u"    property P[i: Integer]: String read G write S;\n"
                u"    property Q[i: Integer]: String read H;\n  end;\n");
    EXPECT_EQ(app.Messages(), (std::vector<std::string>{"8:41 Expected a reference to a String class member "
                                                        "declaration compatible with the Q property"}));
}

// TLib lives in the library unit and TMine in the program. Private members are out of reach both
// ways, and protected ones can be reached through the descendant mine but not through lob,
// although lob holds the class that declares them.
TEST(CVNClasses, VisibilityAcrossUnits)
{
    TClassApp app;
    app.Compile(u"type\n  TMine = class(TLib)\n  end;\nvar\n  lob: TLib;\n  mine: TMine;\n  n: Integer;\n",
                u"n := lob.Hidden;\nn := lob.Guarded;\nn := lob.Open;\nn := mine.Guarded;\nn := mine.Hidden;",
                u"type\n  TLib = class\n  private\n    Hidden: Integer;\n  protected\n    Guarded: Integer;\n"
                u"  public\n    Open: Integer;\n  end;\n");
    // Checked first, since an aborted run could otherwise be mistaken for a mere difference in the
    // messages.
    EXPECT_EQ(app.Aborted, "");
    const std::string unresolved = " Expected a variable, parameter, constant, property, or type reference, instead "
                                   "found ";
    EXPECT_EQ(app.Messages(), (std::vector<std::string>{"11:10" + unresolved + "Hidden",
                                                        "12:10" + unresolved + "Guarded",
                                                        "15:11" + unresolved + "Hidden"}));
}

TEST(CVNClasses, RootClassesAndBuiltInMethods)
{
    TClassApp app;
    app.Compile(u"");
    EXPECT_EQ(app.AllMessages(), "");
    TCVNClassDeclarationNode* object = app.Class(u"TObject");
    TCVNClassDeclarationNode* exception = app.Class(u"Exception");
    ASSERT_TRUE(object && exception);
    EXPECT_EQ(exception->FAncestorClassTypeDeclaration, object);
    // TObject takes no instance slots, since the first field of a class derived from it gets 0.
    // The three slots are therefore Exception's own, with FStackTrace in the last one.
    EXPECT_EQ(exception->FLastMemberIndex, 3);
    EXPECT_EQ(static_cast<TCVNFieldDeclarationNode*>(exception->FindVariableDeclaration(u"FStackTrace"))->FMemberIndex, 2);
    // The instruction class expected for each built-in method. Exception has a different one for
    // Create than TObject, so the lookup must find the descendant's own constructor. A null entry
    // means that the method has no built-in instruction, as with Destroy.
    const struct {
        const char16_t* Class;
        const char16_t* Method;
        const char* Instruction;
    } methods[] = {
        {u"TObject", u"Create", "TCVNClassCreateInstruction"},
        {u"Exception", u"Create", "TCVNExceptionClassCreateInstruction"},
        {u"TObject", u"Free", "TCVNClassFreeInstruction"},
        {u"TObject", u"ClassName", "TCVNClassNameInstruction"},
        {u"TObject", u"SetInstance", "TCVNSetInstanceInstruction"},
        {u"TObject", u"Destroy", nullptr},
    };
    for (const auto& entry : methods) {
        SCOPED_TRACE(Text(entry.Method));
        TCVNDeclarationNode* method = app.Class(entry.Class)->FindRoutineDeclaration(entry.Method);
        ASSERT_NE(method, nullptr);
        const char* instruction = CVNBuiltInMethodInstructionClass(method);
        // Null is turned into "none" on both sides, because a std::string may not be built from a
        // null pointer and comparing the bare pointers would not compare the texts.
        EXPECT_EQ(instruction ? std::string(instruction) : "none",
                  entry.Instruction ? std::string(entry.Instruction) : "none");
    }
    EXPECT_EQ(static_cast<TCVNClassMethodDeclarationNode*>(object->FindRoutineDeclaration(u"Free"))->GetMethodType(),
              mtStatic);
    EXPECT_EQ(static_cast<TCVNClassMethodDeclarationNode*>(object->FindRoutineDeclaration(u"Destroy"))->GetMethodType(),
              mtDestructor);
}

TEST(CVNClasses, TypingOfClassesAndMetaclasses)
{
    TClassApp app;
    app.Compile(u"type\n  A = class\n  end;\n  B = class(A)\n  end;\n  MA = class of A;\n  MB = class of B;\n");
    EXPECT_EQ(app.AllMessages(), "");
    TCVNClassDeclarationNode* a = app.Class(u"A");
    TCVNClassDeclarationNode* b = app.Class(u"B");
    ASSERT_TRUE(a && b);
    // DescendsFrom leaves out the class itself, while OfType includes it along with all its
    // ancestors. Both take the name without regard to case.
    EXPECT_FALSE(a->DescendsFrom(u"a"));
    EXPECT_TRUE(a->OfType(u"a"));
    EXPECT_TRUE(b->OfType(u"TObject"));
    // Read these as "a accepts a value of type b". A descendant fits where its ancestor is
    // expected, never the reverse, and IsAssignableFrom agrees.
    EXPECT_TRUE(a->IsCompatibleType(static_cast<const TCVNTypeDeclarationNode*>(b)));
    EXPECT_FALSE(b->IsCompatibleType(static_cast<const TCVNTypeDeclarationNode*>(a)));
    EXPECT_TRUE(a->IsAssignableFrom(b));
    EXPECT_FALSE(b->IsAssignableFrom(a));
    // Castability runs the other way from compatibility: it answers for the cast down from
    // ancestor to descendant. The upward direction needs no cast and gives false here, so a caller
    // that wants to allow both has to ask both questions.
    EXPECT_TRUE(b->IsCastableFrom(a));
    EXPECT_FALSE(a->IsCastableFrom(b));
    auto* variant = app.ProgramNode()->FindDeclaration(u"Variant");
    auto* variantType = dynamic_cast<TCVNTypeDeclarationNode*>(variant);
    ASSERT_NE(variantType, nullptr);
    // A Variant may be cast to a class type but, as checked below, not to a metaclass type.
    EXPECT_TRUE(b->IsCastableFrom(variantType));
    auto* ma = dynamic_cast<TCVNMetaClassTypeDeclarationNode*>(app.ProgramNode()->FindDeclaration(u"MA"));
    auto* mb = dynamic_cast<TCVNMetaClassTypeDeclarationNode*>(app.ProgramNode()->FindDeclaration(u"MB"));
    ASSERT_TRUE(ma && mb);
    EXPECT_FALSE(ma->IsCastableFrom(variantType));
    // Metaclasses follow the classes they refer to: MA and MB relate to each other as A and B do,
    // for casts as well as for compatibility.
    EXPECT_TRUE(mb->IsCastableFrom(ma));
    EXPECT_FALSE(ma->IsCastableFrom(mb));
    EXPECT_TRUE(ma->IsCompatibleType(mb));
    EXPECT_FALSE(mb->IsCompatibleType(ma));
    // The automatic metaclass of a class.
    ASSERT_NE(a->GetAutoMetaClassTypeDeclaration(), nullptr);
    // This metaclass exists beside the declared MA and has a name formed from the class name, so
    // the two do not collide.
    EXPECT_EQ(Text(a->GetAutoMetaClassTypeDeclaration()->FIdentifier), "__Class__Of__A");
}

TEST(CVNClasses, ClassValuesFindTheirMembersAndCountAsUses)
{
    TClassApp app;
    // ClassName is called on a class and on a metaclass variable, with no instance in either case.
    // The last statement casts a Variant to a class.
    app.Compile(u"type\n  A = class\n  end;\n  B = class\n  end;\n  MB = class of B;\nvar\n  x: A;\n  m: MB;\n"
                u"  s: String;\n  v: Variant;\n",
                u"s := B.ClassName;\ns := m.ClassName;\nx := A(v);");
    EXPECT_EQ(app.AllMessages(), "");
    ASSERT_TRUE(app.Class(u"A") && app.Class(u"B"));
    // A variable's type and a metaclass's class are no uses; a class named in an expression is.
    EXPECT_TRUE(app.Class(u"B")->FReferenced);
    // The cast A(v) is what counts for A; the declaration of x alone would not, as the second
    // application shows.
    EXPECT_TRUE(app.Class(u"A")->FReferenced);
    TClassApp unused;
    unused.Compile(u"type\n  A = class\n  end;\n  MA = class of A;\nvar\n  x: A;\n  m: MA;\n");
    ASSERT_NE(unused.Class(u"A"), nullptr);
    EXPECT_FALSE(unused.Class(u"A")->FReferenced);
}

// TClassApp makes a server application by default, and there an external class needs a native
// counterpart. When the class cannot be bound, its members are still checked, so each of them gets
// a message of its own.
TEST(CVNClasses, ExternalClassesOfAServerApplicationBindToNativeClasses)
{
    TClassApp app;
    app.Compile(u"type\n  external TMissing = class\n    function Size: Integer;\n    property Name: String read;\n"
                u"  end;\n");
    EXPECT_EQ(app.Messages(), (std::vector<std::string>{"3:12 Cannot bind to external class type TMissing",
                                                        "4:14 Cannot bind to external method Size",
                                                        "5:14 Cannot bind to external property Name"}));
}

TEST(CVNClasses, ServerProgramsGetMemberDefaultsAndVirtualTables)
{
    TClassApp app;
    app.Compile(u"type\n  A = class\n    x: Integer = 3;\n    s: String;\n    class c: Integer = 2;\n"
                u"    procedure V; virtual; abstract;\n  end;\n  B = class(A)\n    b: Boolean;\n  end;\n");
    ASSERT_EQ(app.AllMessages(), "");
    // The default instructions and the virtual instruction tables are read after Emit. The program
    // must have compiled without messages first, hence the ASSERT before it.
    ASSERT_NE(app.Emit(), nullptr);
    TCVNClassDeclarationNode* a = app.Class(u"A");
    TCVNClassDeclarationNode* b = app.Class(u"B");
    ASSERT_TRUE(a && b);
    // Instance variables of the class and its ancestors, ancestors first; class variables live in global slots.
    EXPECT_EQ(a->FDefaultInstructions->Count(), 2);
    EXPECT_EQ(b->FDefaultInstructions->Count(), 3);
    EXPECT_GT(app.Member<TCVNFieldDeclarationNode>(u"A", u"c")->GetReadStackIndex(), 0);
    // The entries are Create, Destroy and V. B does not override V, so its third entry is still
    // A's abstract routine instruction.
    ASSERT_EQ(b->FVirtualRoutineInstructions.size(), 3u);
    EXPECT_EQ(b->FVirtualRoutineInstructions[2],
              app.Member<TCVNClassMethodDeclarationNode>(u"A", u"V")->GetAbstractRoutineInstruction());
}

TEST(CVNClasses, CreatingAClassWithAbstractMethodsIsReported)
{
    TClassApp app;
    app.Compile(u"type\n  A = class\n    procedure V; virtual; abstract;\n  end;\nvar\n  o: A;\n", u"o := A.Create;");
    // The message points at the constructor's name, column 8 in "o := A.Create", and names the
    // abstract method that prevents the creation.
    EXPECT_EQ(app.Messages(), (std::vector<std::string>{"9:8 Creating an instance of the A class containing the "
                                                        "abstract method V"}));
}

// An element access on an object goes to its class's default property (an inherited one too), whose index
// parameters take the indexes. Where none accepts them, one error at the "[" names the class, however often the
// expression is checked (an argument is checked again for each routine its call tries); the calls around it, which
// then find no match, report once each as well.
TEST(CVNClasses, ElementAccessOnAnObjectTakesTheDefaultProperty)
{
    const std::u16string declarations =
        u"type\n  TBag = class\n    function Get(i: Integer): String;\n    procedure Put(i: Integer; v: String);\n"
        u"    property Items[i: Integer]: String read Get write Put; default;\n  end;\n"
        u"  TNamed = class(TBag)\n  end;\n"
        u"  TGrid = class\n    function Cell(x, y: Integer): Integer;\n"
        u"    property Cells[x, y: Integer]: Integer read Cell; default;\n  end;\n"
        u"  TPlain = class\n  end;\nvar\n  b: TBag;\n  n: TNamed;\n  g: TGrid;\n  p: TPlain;\n  s: String;\n";
    // The first row covers reading, writing, an inherited default property, and one with two
    // indexes. In the nested call the messages come from the inside out: the element access at
    // column 26, then Length, IntToStr and WriteLn. In the last row the property is found but has
    // no write member, so the message is a different one and names Cells.
    const struct {
        const char16_t* Body;
        std::vector<std::string> Expected;
    } cases[] = {
        {u"s := b[1];\nb[2] := s + n[3];\nn[4] := b.Items[5];\ns := IntToStr(g[1, 2] + g.Cells[3, 4])", {}},
        {u"s := p[1]",
         {"23:7 A default property declaration cannot be found for the TPlain class that matches these arguments"}},
        {u"s := b['x']",
         {"23:7 A default property declaration cannot be found for the TBag class that matches these arguments"}},
        {u"n[1, 2] := s",
         {"23:2 A default property declaration cannot be found for the TNamed class that matches these arguments"}},
        {u"WriteLn(IntToStr(Length(g[1])))",
         {"23:26 A default property declaration cannot be found for the TGrid class that matches these arguments",
          "23:18 Cannot find a function, procedure, or method declaration that matches the Length reference",
          "23:9 Cannot find a function, procedure, or method declaration that matches the IntToStr reference",
          "23:1 Cannot find a function, procedure, or method declaration that matches the WriteLn reference"}},
        {u"g[1, 2] := 3", {"23:1 A value cannot be assigned to the Cells reference"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(Text(test.Body));
        TClassApp app;
        app.Classes.UseCompilerStatements();
        app.Compile(declarations, test.Body);
        EXPECT_EQ(app.Messages(), test.Expected);
    }
}

namespace {

// Runs the script file under node: its output, or "node: exit N" and the output when it failed.
std::string RunScript(const std::string& AFile)
{
    // Error output is merged into the normal output, so a script that throws shows its error text
    // in the result of the failed comparison.
    FILE* pipe = popen(("node " + AFile + " 2>&1").c_str(), "r");
    if (!pipe)
        return "no node";
    std::string output;
    char buffer[4096];
    // Reads until the pipe is empty, in blocks of any size, before the process is closed; output
    // longer than the buffer is collected piece by piece.
    while (size_t count = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, count);
    // pclose gives the wait status rather than the bare exit code, so only the comparison with 0
    // has a plain meaning. On Linux a script that ends with code 1 shows up as 256.
    const int status = pclose(pipe);
    return status == 0 ? output : "node: exit " + std::to_string(status) + "\n" + output;
}

} // namespace

TEST(CVNClasses, JavaScriptOfClasses)
{
    // A version text begins with "v". If node cannot be run, the result begins with "no node" or
    // "node: exit", and neither passes this test, so the test is skipped instead of failing.
    if (RunScript("--version").rfind("v", 0) != 0)
        GTEST_SKIP() << "node is not installed";
    TClassApp app(false, atBrowserApplication);
    app.Compile(u"{$DEFINE RTTI}\ntype\n  A = class\n  private\n    h: Integer;\n  published\n    x: Integer = 3;\n"
                u"    s: String;\n    property P: Integer read x write x;\n    property S2: String read s;\n  end;\n"
                u"  B = class(A)\n    y: Double = 1.5;\n    property Q: Double read y write y;\n  end;\nvar\n  o: B;\n",
                u"o := B.Create;");
    ASSERT_EQ(app.AllMessages(), "");
    // Both forms of the script must behave alike, so each is emitted, run and compared with the
    // same expected output.
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        TCVNJavaScriptEmitter emitter;
        emitter.SetCompressed(compressed);
        // Each class comes after its ancestor, and receives its JavaScript name before its code is
        // written. The program below refers to the classes by those names, such as _a and _b.
        for (const char16_t* name : {u"TObject", u"Exception", u"A", u"B"}) {
            TCVNClassDeclarationNode* declaration = app.Class(name);
            ASSERT_NE(declaration, nullptr);
            declaration->AssignJavaScriptIdentifier(false);
            declaration->EmitJavaScript(emitter);
        }
        const std::string script = Text(emitter.GetText());
        // A class without RTTI entries of its own writes "null" tables; private members are never listed.
        EXPECT_NE(script.find(compressed ? "_b.$p.$cm=null;" : "_b.$p.$cm = null;"), std::string::npos) << script;
        EXPECT_EQ(script.find("$pg: \"h\""), std::string::npos);
        // The heading comment must be present in the readable form and absent from the compressed
        // one, so the result of the search has to equal the flag.
        EXPECT_EQ(script.find("Class Declarations") == std::string::npos, compressed);
        // The process id keeps test runs at the same time apart, and the last letter separates the
        // two passes.
        const std::string file = ::testing::TempDir() + "cvn_classes_" + std::to_string(::getpid()) + (compressed ? "c" : "u") + ".js";
        FILE* out = fopen(file.c_str(), "w");
        ASSERT_NE(out, nullptr);
        // The emitted script calls $i, which is supplied here: it makes an object with the class's
        // prototype without running a constructor. The first values are collected before
        // setproperty is called, so x appears twice, first as 3 and then as 7.
        const std::string program =
            "function $i(c) { return Object.create(c.prototype); }\n" + script +
            "\nvar o = new _b();\n"
            "var r = [o.x, o.y, o.s, o.classname(), o.getproperty('P'), o.getproperty('s2'), o.propertycount(),\n"
            "  o.propertyname(0), o.propertyname(2), o.propertytype('Q'), o instanceof _a];\n"
            "o.setproperty('p', 7); o.setproperty('S2', 'no');\n"
            "r.push(o.x, o.s, o.classparent() === _a.$p, o.free(o));\n"
            "var e = $we({ toString: function() { return 'boom'; } });\n"
            "r.push(String(e), e.classname());\n"
            "console.log(JSON.stringify(r));\n";
        fwrite(program.data(), 1, program.size(), out);
        // Closing the file writes out what is still buffered; node could otherwise read an
        // incomplete script.
        fclose(out);
        // Property names are listed in lower case with B's own first: q at 0 and s2 at 2. The
        // count of 3 covers P, S2 and Q but not the published fields. Setting p stores 7 in x,
        // while S2 has no write member, so s remains empty. The final line break comes from
        // console.log.
        EXPECT_EQ(RunScript(file), "[3,1.5,\"\",\"B\",3,\"\",3,\"q\",\"s2\",6,true,7,\"\",true,null,\"boom\",\"Exception\"]\n")
            << program;
        // The comparison above is an EXPECT, so the file is also removed when it fails.
        std::remove(file.c_str());
    }
}

TEST(CVNClasses, MethodBodiesBindToTheirClassAndTakeSelfAfterTheResult)
{
    const std::u16string classes =
        u"type\n  A = class\n    procedure P(x, y: Integer);\n    function F(x: Integer): Integer;\n"
        u"    class procedure C;\n    procedure V; virtual; abstract;\n  end;\n  B = class\n"
        u"    procedure P(x, y: Integer);\n    procedure I;\n  end;\n"
        u"procedure A.P(x, y: Integer);\nvar\n  k: Integer;\nbegin\nend;\n"
        u"function A.F(x: Integer): Integer;\nbegin\nend;\n"
        u"procedure B.P(x, y: Integer);\nbegin\nend;\n";
    TClassApp wrong;
    // Four mismatches, each in a body of three lines, so the messages are three lines apart: a
    // class method written as an instance one, a body for an abstract method, a body without a
    // declaration, and an instance method written as a class one.
    wrong.Compile(classes + u"procedure A.C;\nbegin\nend;\n"
                u"procedure A.V;\nbegin\nend;\n"
                u"procedure A.Missing;\nbegin\nend;\n"
                u"class procedure B.I;\nbegin\nend;\n");
    // Bodies of two classes with one name are no duplicates; each binds to its own class's method.
    EXPECT_EQ(wrong.Messages(), (std::vector<std::string>{
                                  "24:13 The method implementation C must be declared as a class routine",
                                  "27:13 Abstract method V cannot have an implementation",
                                  "30:13 Declaration not found for Missing implementation",
                                  "33:19 The method implementation I must be declared as an instance routine"}))
        << wrong.AllMessages();
    TClassApp app(true);
    app.Compile(classes + u"class procedure A.C;\nbegin\nend;\nprocedure B.I;\nbegin\nend;\n");
    EXPECT_EQ(app.AllMessages(), "");
    auto* p = app.Member<TCVNClassMethodDeclarationNode>(u"A", u"P");
    // The link runs from the method declaration to its body, and the body in turn names its class.
    // Both directions are checked, and B.P must lead to another body.
    auto* body = dynamic_cast<TCVNClassRoutineImplementationNode*>(p->GetRoutineImplementation());
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->GetClassTypeDeclaration(), app.Class(u"A"));
    EXPECT_NE(app.Member<TCVNClassMethodDeclarationNode>(u"B", u"P")->GetRoutineImplementation(), body);
    // Parameters 0 and 1, Self 2, the variable 3; a function's result comes before Self.
    std::vector<std::string> slots;
    std::vector<TCVNDeclarationNode*> frame;
    body->GetFrameDeclarations(frame);
    for (TCVNDeclarationNode* declaration : frame)
        slots.push_back(Text(declaration->FIdentifier) + " " + std::to_string(declaration->GetReadStackIndex()));
    EXPECT_EQ(slots, (std::vector<std::string>{"x 0", "y 1", "Self 2", "k 3"}));
    auto* f = dynamic_cast<TCVNClassRoutineImplementationNode*>(
        app.Member<TCVNClassMethodDeclarationNode>(u"A", u"F")->GetRoutineImplementation());
    ASSERT_NE(f, nullptr);
    frame.clear();
    f->GetFrameDeclarations(frame);
    // The list is reused, so the entries of A.P have to go before those of A.F are added.
    slots.clear();
    for (TCVNDeclarationNode* declaration : frame)
        slots.push_back(Text(declaration->FIdentifier) + " " + std::to_string(declaration->GetReadStackIndex()));
    // With one parameter, Result takes slot 1 and moves Self to 2. In a procedure Self follows the
    // parameters directly, so its slot depends on the parameter count and on whether there is a
    // result.
    EXPECT_EQ(slots, (std::vector<std::string>{"x 0", "Result 1", "Self 2"}));
    EXPECT_EQ(f->GetMethodType(), mtNormal);
}
