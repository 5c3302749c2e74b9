// The class and reflection built-ins on a small class tree (TObject with a virtual Destroy, TBase with a published
// and a public property, TDerived overriding Destroy, Exception) declared in a unit whose designer variable is
// "Derived": Create, Exception.Create, Free, ClassType/ClassName/ClassParent, the property reflection, GetMethod and
// SetInstance.
#include <gtest/gtest.h>

#include <map>

#include "language/app/cvnappfile.h"
#include "language/app/cvnapplication.h"
#include "language/syntax/cvncompilehelpers.h"
#include "language/syntax/cvncompilernodes.h"
#include "language/syntax/cvnruntimenodes.h"
#include "tests/language/vmargumentnodes.h"
#include "tests/vm/vmbuiltinkit.h"
#include "vm/cvnbuiltinclass.h"
#include "vm/cvnprograminstr.h"
#include "vm/cvnroutineinstr.h"

using namespace vmtest;

namespace {

// Compiled nodes of a unit or the program that answer only FindDeclaration.
class TLookupNodes : public ICVNProgramNodes {
public:
    TCVNNode* GetRootNode() override { return nullptr; }
    void Build(const TStringArray&) override {}
    void Clear() override {}
    void CompileInterface() override {}
    void CompileImplementation() override {}
    void GetReferencingUnits(TCVNReferencedApplicationUnits&) override {}
    TCVNNode* FindBreakpointNode(int32_t) override { return nullptr; }
    // Compares names without regard to case, as CompareText does, and the first match in insertion
    // order wins. A miss gives null, which is how a lookup for a name the test did not declare
    // ends.
    TCVNNode* FindDeclaration(std::u16string_view AName) override
    {
        for (const auto& [name, node] : Declarations)
            if (CompareText(name, AName) == 0)
                return node;
        return nullptr;
    }
    // Appends to ADeclarations without clearing it, in insertion order; the caller's earlier
    // entries stay.
    void GetDeclarations(std::vector<TCVNNode*>& ADeclarations) override
    {
        for (const auto& entry : Declarations)
            ADeclarations.push_back(entry.second);
    }
    void ReferencesChanged() override {}
    void PrepareNodes() override {}
    void CheckReferences() override {}
    void CheckInitializations() override {}
    // The tests make their instructions one at a time through CreateBuiltinInstruction, so these
    // nodes have no program instructions to give.
    std::unique_ptr<TCVNProgramInstructions> CreateProgramInstructions() override { return nullptr; }
    void EmitGlobalInitializers(TCVNInstructions&, bool) override {}
    void EmitDefaultInstructions() override {}
    void EmitRoutineInstructions(TCVNInstructions&) override {}
    void EmitVirtualRoutineInstructions() override {}
    void BuildRoutineBodies(TCVNProgramInstructions&) override {}
    void EmitBlockInstructions(TCVNInstructions&, TCVNInstructions&) override {}
    std::unique_ptr<TCVNInstruction> CreateBlockInstruction() override { return nullptr; }
    void UpdateJavaScriptIdentifiers(bool) override {}
    void EmitJavaScript(TCVNJavaScriptEmitter&) override {}
    String GetJavaScriptIdentifier() override { return {}; }

    // Pairs of lookup name and node. The pointers are not owned: the fixture keeps the nodes in
    // Classes and Nodes. The name here is the one searched for; the node's own FIdentifier is not
    // consulted.
    std::vector<std::pair<String, TCVNNode*>> Declarations;
};

// Gives a unit compiled lookup nodes, as a compilation would.
struct TUnitAccess : TCVNApplicationUnit {
    // Puts new lookup nodes into AUnit and returns them so that the fixture can add declarations
    // afterwards. The unit owns the nodes, so the returned pointer is good only as long as the
    // unit keeps them.
    static TLookupNodes* Install(TCVNApplicationUnit& AUnit)
    {
        auto nodes = std::make_unique<TLookupNodes>();
        TLookupNodes* result = nodes.get();
        // Naming the member through the derived struct satisfies protected access, while the
        // resulting member pointer still applies to a plain TCVNApplicationUnit. No cast of AUnit
        // to TUnitAccess is needed.
        AUnit.*(&TUnitAccess::FNodes) = std::move(nodes);
        AUnit.*(&TUnitAccess::FCompileState) = csImplementationCompiled;
        return result;
    }
};

// A class declaration whose routines, properties and variables are plain tables filled in by the
// test. The overridden Find...Declaration methods search these tables up the ancestor chain,
// whereas the virtual routine table and the published property list are flat copies taken from the
// ancestor at construction.
class TReflectClass : public TCVNClassTypeDeclarationNode {
public:
    TReflectClass(TCVNNode* AResolver, const char16_t* AName, TReflectClass* AAncestor, int32_t AHeapIndex)
        : TCVNClassTypeDeclarationNode(AResolver, dtNormal), Ancestor(AAncestor)
    {
        FIdentifier = AName;
        FHeapIndex = AHeapIndex;
        // These are copies, not links, so an ancestor must be complete before a descendant is
        // constructed. TBase has two members by then, so TDerived starts at index 2. Its published
        // list already holds Name before Color is added, and a later change to TBase's list or
        // virtual table would not reach it.
        if (AAncestor) {
            FLastMemberIndex = AAncestor->FLastMemberIndex;
            FVirtualRoutineInstructions = AAncestor->FVirtualRoutineInstructions;
            FPublishedPropertyDeclarations = AAncestor->FPublishedPropertyDeclarations;
        }
    }
    TCVNClassTypeDeclarationNode* GetAncestorClassTypeDeclaration() const override { return Ancestor; }
    TCVNDeclarationNode* FindRoutineDeclaration(std::u16string_view AName) const override
    {
        return Find(&TReflectClass::Routines, AName);
    }
    TCVNDeclarationNode* FindPropertyDeclaration(std::u16string_view AName) const override
    {
        return Find(&TReflectClass::Properties, AName);
    }
    TCVNDeclarationNode* FindVariableDeclaration(std::u16string_view AName) const override
    {
        return Find(&TReflectClass::Variables, AName);
    }

    using TTable = std::vector<TCVNDeclarationNode*>;
    // Not owned; null for a root class, which ends the walk in Find.
    TReflectClass* Ancestor;
    // Only what this class itself declares. Inherited entries are reached through Ancestor and not
    // copied here, unlike the virtual table and the published list.
    TTable Routines, Properties, Variables;

private:
    // Searches one table, chosen by member pointer, from this class upwards. The nearest class
    // wins, so a redeclared name hides the ancestor's. Looking up "fname" on TDerived misses in
    // its own Variables, moves to TBase and finds FName there; a name found nowhere gives null.
    TCVNDeclarationNode* Find(TTable TReflectClass::*ATable, std::u16string_view AName) const
    {
        for (const TReflectClass* c = this; c; c = c->Ancestor)
            for (TCVNDeclarationNode* d : c->*ATable)
                if (CompareText(d->FIdentifier, AName) == 0)
                    return d;
        return nullptr;
    }
};

// A type declaration that does nothing but report a fixed base type. The property type cases
// expect 10 for the btString property and 8 for the btInteger one.
class TBaseType : public TCVNTypeDeclarationNode {
public:
    explicit TBaseType(TCVNBaseType AType) : TCVNTypeDeclarationNode(nullptr, dtNormal), FType(AType) {}
    int32_t GetBaseType() const override { return FType; }

private:
    TCVNBaseType FType;
};

// A statement that runs a test function.
class TRunStatement : public TCVNInstruction {
public:
    // FAction must not be empty, since Execute calls it unconditionally; Routine creates this
    // statement only when it was given an action.
    TRunStatement(TCVNNode* ANode, std::function<void(TCVNExecutionContextBase&)> AAction)
        : TCVNInstruction(ANode), FAction(std::move(AAction))
    {
    }
    void Execute(TCVNExecutionContextBase& AContext) const override { FAction(AContext); }

private:
    std::function<void(TCVNExecutionContextBase&)> FAction;
};

// obj.Method(arguments): the qualifier is local slot QualifierSlot, argument i local 16 + i, the result local 0.
class TMethodCall : public TCVNRoutineReferenceNode {
public:
    explicit TMethodCall(TCVNNode* AResolver) : TCVNRoutineReferenceNode(AResolver) {}
    TCVNInstructionOperand GetResultLocation() const override { return ioLocal; }
    int32_t GetResultStackIndex() const override { return 0; }
};

// The result in slot 0, the qualifier in slot 8 and the arguments from slot 16 lie apart, so Call
// can read the result and the changed qualifier separately after a built-in has run.
constexpr int32_t QualifierSlot = 8;
// Index in Context.FGlobals of the designer variable. The declaration's FStackIndex gets the same
// number, so the tests can look straight at what SetInstance wrote.
constexpr int32_t DesignerGlobal = 5;

// Builds the class tree and one active stack frame, then lets each test run built-ins against that
// frame through Call. Tests inspect the outcome text, the frame slots through Result and
// Qualifier, and the objects through Context. Nodes, routines and instructions are collected in
// the fixture because they point at one another and must live until the destructor takes them down
// in order.
class CVNBuiltinClass : public ::testing::Test {
protected:
    CVNBuiltinClass()
        : App(u"Demo", atServerApplication), Unit(&App, u"Forms"), UnitNode(nullptr), Context(&App)
    {
        // Calls resolve names from UnitNode by default, and this link leads from there to the unit
        // and its declarations. The Free test uses a second node without such a link to get a
        // lookup that finds no TObject.
        UnitNode.FSourceUnit = &Unit;
        UnitNodes = TUnitAccess::Install(Unit);
        ProgramNodes = TUnitAccess::Install(*App.MainProgram());

        // The order from here on matters: each class gets its members, properties and virtual
        // slots before a descendant is created, because the descendant copies them in its
        // constructor.
        TObject = Class(u"TObject", nullptr);
        auto* destroy = Keep(std::make_unique<TCVNClassRoutineDeclarationNode>(nullptr, dtNormal));
        destroy->FIdentifier = u"Destroy";
        // Index 0 matches the first entry pushed into TObject's virtual table below. TDerived
        // overrides Destroy by replacing that same entry in its own copy.
        destroy->FVirtualIndex = 0;
        destroy->FIsVirtual = true;
        TObject->Routines.push_back(destroy);
        TObject->FVirtualRoutineInstructions.push_back(Routine(nullptr)); // abstract: no body
        // TObject is declared in the main program and not in the unit, so a call resolving from
        // the unit has to look beyond its own declarations to find it.
        ProgramNodes->Declarations.emplace_back(u"TObject", TObject);

        TBase = Class(u"TBase", TObject);
        // FName becomes member 0 and FSize member 1; FColor, added to TDerived later, becomes
        // member 2. The tests address Members() by these numbers.
        TCVNClassVariableDeclarationNode* name = Member(TBase, u"FName");
        TCVNClassVariableDeclarationNode* size = Member(TBase, u"FSize");
        Property(TBase, u"Name", name, &StringType, true);
        Property(TBase, u"Size", size, &IntegerType, false);
        auto* secret = Keep(std::make_unique<TCVNClassRoutineDeclarationNode>(nullptr, dtNormal));
        secret->FIdentifier = u"Secret";
        // Secret has an implementation, though an empty one, while Abstract below gets none. That
        // difference decides whether GetMethod answers a method or an undefined value.
        secret->FImplementationInstruction = Routine([](TCVNExecutionContextBase&) {});
        auto* abstract = Keep(std::make_unique<TCVNClassRoutineDeclarationNode>(nullptr, dtNormal));
        abstract->FIdentifier = u"Abstract";
        TBase->Routines = {secret, abstract};

        TDerived = Class(u"TDerived", TBase);
        TCVNClassVariableDeclarationNode* color = Member(TDerived, u"FColor");
        Property(TDerived, u"Color", color, &IntegerType, true);
        // Replaces slot 0 in TDerived's copy only; TBase keeps the routine without a body. The
        // handle is recorded before the possible throw, so Destroyed also counts destructors that
        // fail.
        TDerived->FVirtualRoutineInstructions[0] = Routine([this](TCVNExecutionContextBase& AContext) {
            Destroyed.push_back(AContext.FActiveFrame[0].GetAsInstance().Handle);
            if (DestroyRaises)
                throw ECVNExecutionException(u"destructor failed");
        });
        auto* designer = Keep(std::make_unique<TCVNVariableDeclarationNode>(nullptr));
        // SetInstance with the global flag finds this variable for an object of class TDerived.
        // TBase has no such counterpart, which the test for a missing designer variable relies on.
        designer->FIdentifier = u"Derived";
        designer->FStackIndex = DesignerGlobal;
        UnitNodes->Declarations.emplace_back(u"Derived", designer);

        ExceptionClass = Class(u"Exception", TObject);
        // TObject declares no members, so FMessage is member 0, which is where the tests read the
        // exception's message.
        for (const char16_t* member : {u"FMessage", u"FUnitName", u"FStackTrace"})
            Member(ExceptionClass, member);

        // The context has to be ready before the first New or Call. The heap count is taken from
        // Classes, so it must follow the creation of the last class: the four classes carry heap
        // indexes 0 to 3. The frame pushed and activated last is the one FActiveFrame refers to in
        // Call, Qualifier and Result.
        Context.Setup(nullptr);
        Context.ResetStack(16);
        Context.SetHeapStackCount(static_cast<int32_t>(Classes.size()));
        Context.PushStackFrame(nullptr, 32, 0);
        Context.ActivateStackFrame();
    }
    ~CVNBuiltinClass() override
    {
        // Dependents go first: instructions were created from call nodes, and routines hold their
        // implementation nodes, so both are dropped before Nodes.
        Instructions.clear();
        Routines.clear();
        // Popping from the back fixes the order as newest first, which clearing a vector does not
        // promise. For Classes it means that a descendant is destroyed before the ancestor it
        // points to.
        while (!Nodes.empty())
            Nodes.pop_back();
        while (!Classes.empty())
            Classes.pop_back();
    }

    // Takes ownership and hands back the pointer in its concrete type, so the caller can go on
    // setting fields. The pointer stays good when Nodes grows, because only the unique_ptr moves
    // and not the node.
    template <class T> T* Keep(std::unique_ptr<T> ANode)
    {
        T* node = ANode.get();
        Nodes.push_back(std::move(ANode));
        return node;
    }
    TReflectClass* Class(const char16_t* AName, TReflectClass* AAncestor)
    {
        // The heap index is the size before the push, so it equals the class's position: TObject
        // 0, TBase 1, TDerived 2, Exception 3.
        Classes.push_back(
            std::make_unique<TReflectClass>(&UnitNode, AName, AAncestor, static_cast<int32_t>(Classes.size())));
        return Classes.back().get();
    }
    TCVNClassVariableDeclarationNode* Member(TReflectClass* AClass, const char16_t* AName)
    {
        auto* member = Keep(std::make_unique<TCVNClassVariableDeclarationNode>(nullptr));
        member->FIdentifier = AName;
        // Takes the current count as the index and then raises it, so numbering continues from the
        // inherited members. Adding a member to a class that already has a descendant would give
        // both classes the same index for different fields.
        member->FMemberIndex = AClass->FLastMemberIndex++;
        AClass->Variables.push_back(member);
        return member;
    }
    // Reading and writing go straight to the same field. Every property enters Properties, but
    // only a published one also enters the published list. Size is therefore found by name and yet
    // is not counted or reflected.
    void Property(TReflectClass* AClass, const char16_t* AName, TCVNDeclarationNode* AField, TBaseType* AType,
                  bool APublished)
    {
        auto* property = Keep(std::make_unique<TCVNClassPropertyDeclarationNode>(nullptr));
        property->FIdentifier = AName;
        property->FReadMember = property->FWriteMember = AField;
        property->FTypeDeclaration = AType;
        property->FIsPublished = APublished;
        AClass->Properties.push_back(property);
        if (APublished)
            AClass->FPublishedPropertyDeclarations.push_back(property);
    }
    // A method routine (Self in slot 0); without an action it has no body.
    TCVNRoutineInstruction* Routine(std::function<void(TCVNExecutionContextBase&)> AAction)
    {
        auto* node = Keep(std::make_unique<TCVNRoutineImplementationNode>(nullptr));
        node->FIdentifier = u"Destroy";
        auto routine = std::make_unique<TCVNRoutineInstruction>(node);
        routine->FStackFrameSize = 2;
        routine->FStackFrameReserved = 1;
        // An empty action, as from Routine(nullptr), leaves FBlock unset. Free has to pass over
        // such a Destroy quietly instead of running it.
        if (AAction)
            routine->FBlock = std::make_unique<TRunStatement>(node, std::move(AAction));
        Routines.push_back(std::move(routine));
        return Routines.back().get();
    }

    // Runs obj.AName(arguments) with the qualifier AQualifier; the result (local 0), or "E message".
    std::string Call(const char* AName, const TCVNValue& AQualifier, const std::vector<TCVNValue>& AArguments = {},
                     TCVNNode* AResolver = nullptr)
    {
        auto node = std::make_unique<TMethodCall>(AResolver ? AResolver : &UnitNode);
        node->SetQualifierExpr(OperandNode(QualifierSlot, ioLocal));
        // Argument i is read from local slot 16 + i; the loop further down must fill the same
        // slots before the instruction runs.
        for (size_t i = 0; i < AArguments.size(); ++i)
            node->FArgumentExprs->AddExpr(LocalArgumentNode(int32_t(i), 16 + int32_t(i)));
        TCVNInstructionPtr instruction = CreateBuiltinInstruction(AName, node.get());
        Context.FActiveFrame[QualifierSlot] = AQualifier;
        for (size_t i = 0; i < AArguments.size(); ++i)
            Context.FActiveFrame[16 + i] = AArguments[i];
        // Clears what an earlier call left, so a built-in that writes no result shows up as
        // undefined. It comes after the copies above, so a value passed in from slot 0 has already
        // been taken.
        Context.FActiveFrame[0].Undefine();
        const TCVNFrameState state = Context.SaveFrameState();
        std::string outcome;
        try {
            // On success the stack depth must be what it was before the call. On an exception the
            // saved frame state is restored instead, so the next Call starts from the same frame
            // and the qualifier slot can still be inspected.
            instruction->Execute(Context);
            outcome = OutcomeText(Ok(Context.FActiveFrame[0]));
            EXPECT_EQ(Context.FStackDepth, state.Depth) << AName;
        } catch (const Exception& e) {
            Context.RestoreFrameState(state);
            outcome = "E " + UTF8(e.Message());
        }
        // Both are kept after the call, the instruction having been made from the node; the
        // destructor releases them in the right order.
        Instructions.push_back(std::move(instruction));
        Nodes.push_back(std::move(node));
        return outcome;
    }
    // Creates the object directly in the context, bypassing the Create built-in, so tests of the
    // other built-ins do not depend on it.
    TCVNValue New(TReflectClass* AClass)
    {
        TCVNValue value;
        Context.CreateClassInstance(AClass, &value);
        return value;
    }
    // A reference into the frame, showing what the last Call left in the variable. The next Call
    // overwrites it, and the same holds for Result; tests copy a value they need for longer.
    TCVNValue& Qualifier() { return Context.FActiveFrame[QualifierSlot]; }
    TCVNValue& Result() { return Context.FActiveFrame[0]; }

    TBaseType StringType{btString}, IntegerType{btInteger};
    // App, Unit and UnitNode are declared before Context, which is constructed with App's address.
    // Members are destroyed in reverse, so Context goes before the application it was given.
    TCVNApplication App;
    TCVNApplicationUnit Unit;
    TCVNUnitNode UnitNode;
    TLookupNodes* UnitNodes = nullptr;
    TLookupNodes* ProgramNodes = nullptr;
    std::vector<std::unique_ptr<TReflectClass>> Classes;
    std::vector<std::unique_ptr<TCVNNode>> Nodes;
    std::vector<std::unique_ptr<TCVNRoutineInstruction>> Routines;
    std::vector<TCVNInstructionPtr> Instructions;
    TReflectClass *TObject, *TBase, *TDerived, *ExceptionClass;
    std::vector<int32_t> Destroyed;
    bool DestroyRaises = false;
    TCVNExecutionContext Context;
};

TEST_F(CVNBuiltinClass, CreateAndClassInformation)
{
    // Only the start is compared: an instance has no short form in the outcome text, and the words
    // after "type" depend on the object created.
    EXPECT_EQ(Call("TCVNClassCreateInstruction", TCVNValue(TDerived)).substr(0, 4), "type");
    ASSERT_EQ(Result().GetType(), evtInstance);
    const TCVNValue object = Result();
    EXPECT_EQ(Context.GetClassInstance(object)->ClassTypeDeclaration(), TDerived);
    // FName and FSize from TBase plus FColor from TDerived.
    EXPECT_EQ(Context.GetClassInstance(object)->Members().size(), 3u);

    EXPECT_EQ(Call("TCVNClassNameInstruction", object), "S TDerived");
    EXPECT_EQ(Call("TCVNClassNameInstruction", TCVNValue(TBase)), "S TBase");
    Call("TCVNClassTypeInstruction", object);
    EXPECT_EQ(Result().GetAsClass(), TDerived);
    Call("TCVNClassParentInstruction", TCVNValue(TBase));
    EXPECT_EQ(Result().GetAsClass(), TObject);
    Call("TCVNClassParentInstruction", TCVNValue(TObject));
    // The parent of a root class is still a class value, only one that names no class; it is not
    // an undefined value.
    EXPECT_EQ(Result().GetType(), evtClass);
    EXPECT_EQ(Result().GetAsClass(), nullptr);

    // A class value naming no class (TObject's parent, a ClassByName miss) is refused, not followed.
    const TCVNValue noClass(static_cast<TCVNClassTypeDeclarationNode*>(nullptr));
    for (const char* name : {"TCVNClassCreateInstruction", "TCVNClassNameInstruction", "TCVNClassTypeInstruction",
                             "TCVNClassParentInstruction"})
        EXPECT_EQ(Call(name, noClass), "E Invalid class reference") << name;
    EXPECT_EQ(Call("TCVNExceptionClassCreateInstruction", noClass, {TCVNValue(u"m")}), "E Invalid class reference");

    // Create on an object (`inherited Create` in a constructor) runs on it: the same object, nothing new.
    Call("TCVNClassCreateInstruction", object);
    EXPECT_EQ(Result().GetOrdinalValue().AInstance, object.GetOrdinalValue().AInstance);
    // A nil object and an undefined value are told apart by their messages.
    EXPECT_EQ(Call("TCVNClassCreateInstruction", TCVNValue(TCVNInstance{})), "E Invalid instance reference");
    EXPECT_EQ(Call("TCVNClassCreateInstruction", TCVNValue()), "E Value is undefined");
    EXPECT_EQ(Call("TCVNClassNameInstruction", TCVNValue(TCVNInstance{})), "E Invalid instance reference");

    // The integer argument is converted: member 0 holds the string "42", not the number.
    Call("TCVNExceptionClassCreateInstruction", TCVNValue(ExceptionClass), {TCVNValue(42)});
    const TCVNValue raised = Result();
    const TCVNInstanceValue* exception = Context.GetClassInstance(raised);
    EXPECT_EQ(exception->ClassTypeDeclaration(), ExceptionClass);
    EXPECT_EQ(exception->Members()[0].GetType(), evtString);
    EXPECT_EQ(UTF8(exception->Members()[0].GetStringValue()), "42");
    // Called on an existing exception object, the constructor replaces the message in place, so
    // the pointer obtained above sees the new text.
    Call("TCVNExceptionClassCreateInstruction", raised, {TCVNValue(u"again")});
    EXPECT_EQ(Result().GetOrdinalValue().AInstance, raised.GetOrdinalValue().AInstance);
    EXPECT_EQ(UTF8(exception->Members()[0].GetStringValue()), "again");
}

TEST_F(CVNBuiltinClass, Free)
{
    // Checks only for the "E " prefix at position 0, so whatever result text a successful call
    // gives is accepted.
    const auto ok = [](const std::string& AOutcome) { return AOutcome.rfind("E ", 0) != 0; };
    // nil: nothing happens.
    EXPECT_TRUE(ok(Call("TCVNClassFreeInstruction", TCVNValue(TCVNInstance{}))));
    EXPECT_TRUE(Destroyed.empty());

    // The overriding Destroy of the actual class runs once with Self bound; the variable is left nil.
    const TCVNValue derived = New(TDerived);
    EXPECT_TRUE(ok(Call("TCVNClassFreeInstruction", derived)));
    // The one-element list checks two things: the destructor ran exactly once, and slot 0 of its
    // frame held this object.
    EXPECT_EQ(Destroyed, std::vector<int32_t>{derived.GetAsInstance().Handle});
    EXPECT_EQ(Qualifier().GetType(), evtInstance);
    // Free clears the variable in the qualifier slot. The test's own copy, derived, keeps the old
    // handle, which makes it a stale reference for the next call.
    EXPECT_TRUE(Qualifier().IsNil());
    EXPECT_EQ(Context.FindInstance(derived.GetAsInstance()), nullptr);
    // A stale reference: "Invalid instance reference", nothing runs.
    EXPECT_EQ(Call("TCVNClassFreeInstruction", derived), "E Invalid instance reference");
    EXPECT_EQ(Destroyed.size(), 1u);

    // A class that overrides no Destroy: disposed without running anything (no abstract-method error).
    const TCVNValue base = New(TBase);
    EXPECT_TRUE(ok(Call("TCVNClassFreeInstruction", base)));
    EXPECT_EQ(Context.FindInstance(base.GetAsInstance()), nullptr);
    // TBase's virtual slot 0 is the inherited routine without a body, so the count stays at 1.
    EXPECT_EQ(Destroyed.size(), 1u);

    // A raising destructor: the object is disposed, the variable nil, and its exception reaches the caller.
    DestroyRaises = true;
    const TCVNValue raising = New(TDerived);
    EXPECT_EQ(Call("TCVNClassFreeInstruction", raising), "E destructor failed");
    // The second entry is the failing destructor, which records its handle before it throws.
    EXPECT_EQ(Destroyed.size(), 2u);
    EXPECT_EQ(Context.FindInstance(raising.GetAsInstance()), nullptr);
    EXPECT_TRUE(Qualifier().IsNil());
    DestroyRaises = false;

    // A program without TObject: Free only disposes.
    TCVNUnitNode nowhere(nullptr);
    const TCVNValue plain = New(TDerived);
    EXPECT_TRUE(ok(Call("TCVNClassFreeInstruction", plain, {}, &nowhere)));
    // TDerived does override Destroy, yet the count stays at 2: the call resolves from a node with
    // no source unit, where TObject is not to be found.
    EXPECT_EQ(Destroyed.size(), 2u);
    EXPECT_EQ(Context.FindInstance(plain.GetAsInstance()), nullptr);

    // Free needs an object; a class reference is refused.
    EXPECT_EQ(Call("TCVNClassFreeInstruction", TCVNValue(TBase)), "E Value conversion error");
}

// A built-in called on an object with its arguments, and what it answers (as Call gives it).
struct TBuiltinCase {
    const char* Name;
    std::vector<TCVNValue> Arguments;
    std::string Outcome;
};

TEST_F(CVNBuiltinClass, PublishedProperties)
{
    const TCVNValue object = New(TDerived);
    // A reference to the live object's members, so the checks after SetProperty see the change
    // without fetching the object again.
    TCVNValueArray& members = Context.GetClassInstance(object)->Members();
    members[0] = TCVNValue(u"first");
    members[1] = TCVNValue(5);
    members[2] = TCVNValue(3);
    // The published list is Name, copied from TBase, followed by TDerived's own Color, which gives
    // count 2 with Name at 0 and Color at 1. An index may be a numeric string, names match in any
    // case, and an index outside 0 to 1 raises an error. An unknown or unpublished name does not
    // raise: it gives type 0 or an undefined value.
    const TBuiltinCase cases[] = {
        {"TCVNPropertyCountInstruction", {}, "I 2"},
        {"TCVNPropertyNameInstruction", {TCVNValue(0)}, "S Name"},
        {"TCVNPropertyNameInstruction", {TCVNValue(u"1")}, "S Color"},
        {"TCVNPropertyNameInstruction", {TCVNValue(2)}, "E Internal error: reference to out of bounds node index"},
        {"TCVNPropertyNameInstruction", {TCVNValue(-1)}, "E Internal error: reference to out of bounds node index"},
        {"TCVNPropertyTypeInstruction", {TCVNValue(u"name")}, "I 10"},
        {"TCVNPropertyTypeInstruction", {TCVNValue(u"COLOR")}, "I 8"},
        {"TCVNPropertyTypeInstruction", {TCVNValue(u"Size")}, "I 0"}, // public, not published
        {"TCVNPropertyTypeInstruction", {TCVNValue(u"Nothing")}, "I 0"},
        {"TCVNGetPropertyInstruction", {TCVNValue(u"nAmE")}, "S first"},
        {"TCVNGetPropertyInstruction", {TCVNValue(u"Size")}, "type 0 words 0/0"},
    };
    for (const TBuiltinCase& c : cases)
        EXPECT_EQ(Call(c.Name, object, c.Arguments), c.Outcome) << c.Name;
    EXPECT_EQ(Call("TCVNPropertyCountInstruction", TCVNValue(TDerived)), "E Value conversion error");

    Call("TCVNSetPropertyInstruction", object, {TCVNValue(u"color"), TCVNValue(7)});
    Call("TCVNSetPropertyInstruction", object, {TCVNValue(u"Size"), TCVNValue(9)});
    // Color is member 2 and changes from 3 to 7. Size is not published, so the attempt to write 9
    // is ignored without an error and member 1 stays 5.
    EXPECT_TRUE(SameValue(members[2], TCVNValue(7)));
    EXPECT_TRUE(SameValue(members[1], TCVNValue(5)));
}

TEST_F(CVNBuiltinClass, GetMethodAndSetInstance)
{
    const TCVNValue object = New(TDerived);
    // The lower-case name is found in TBase although the object is a TDerived.
    Call("TCVNGetMethodInstruction", object, {TCVNValue(u"secret")});
    ASSERT_EQ(Result().GetType(), evtMethod);
    // The method value pairs the routine's implementation instruction with the object it was asked
    // for.
    EXPECT_EQ(Result().GetAsMethod(),
              TCVNMethod::ForInstance(static_cast<TCVNRoutineDeclarationNode*>(TBase->Routines[0])
                                          ->FImplementationInstruction,
                                      object.GetAsInstance()));
    Call("TCVNGetMethodInstruction", object, {TCVNValue(u"Abstract")});
    EXPECT_TRUE(Result().IsUndefined());
    Call("TCVNGetMethodInstruction", object, {TCVNValue(u"Missing")});
    EXPECT_TRUE(Result().IsUndefined());

    // Global: the unit's variable named after the class, whatever name is given.
    const TCVNValue other = New(TBase);
    // The arguments are a name, the value to store and the global flag.
    Call("TCVNSetInstanceInstruction", object, {TCVNValue(u"ignored"), other, TCVNValue(true)});
    EXPECT_TRUE(SameValue(Context.FGlobals[DesignerGlobal], other));
    // No designer variable for TBase: nothing happens.
    Context.FGlobals[DesignerGlobal].Undefine();
    // The prefix "ty" begins the "type ..." text of an undefined result; an error would begin with
    // "E ".
    EXPECT_EQ(Call("TCVNSetInstanceInstruction", other, {TCVNValue(u"x"), object, TCVNValue(true)}).substr(0, 2),
              "ty");
    EXPECT_TRUE(Context.FGlobals[DesignerGlobal].IsUndefined());
    // Not global: a class variable by name, inherited ones included; an unknown name does nothing.
    Call("TCVNSetInstanceInstruction", object, {TCVNValue(u"fname"), TCVNValue(u"set"), TCVNValue(false)});
    // FName is declared in TBase and has index 0 in TDerived objects too.
    EXPECT_EQ(UTF8(Context.GetClassInstance(object)->Members()[0].GetStringValue()), "set");
    EXPECT_EQ(Call("TCVNSetInstanceInstruction", object, {TCVNValue(u"none"), other, TCVNValue(false)}).substr(0, 2),
              "ty");
}

// A class known only by its run-time descriptor (no declaration behind it) has nothing to reflect: the built-ins
// answer as for a class without published properties, methods or variables, and its object frees without a
// destructor.
TEST_F(CVNBuiltinClass, ADescriptorAloneReflectsNothing)
{
    TCVNClassInfo bare;
    bare.FClassName = u"TBare";
    // Borrows TObject's index 0, because the heap count was fixed in the constructor from the four
    // declared classes. Sharing the index does not make the descriptor a TObject: the Destroy
    // lookup below still finds nothing.
    bare.FHeapIndex = TObject->FHeapIndex;
    TCVNValue object;
    Context.CreateClassInstance(&bare, &object);
    const std::string undefined = "type 0 words 0/0";
    // The same built-ins as for declared classes, mostly with names that exist on TDerived or
    // TObject, so an answer other than the empty one would mean that a declaration was consulted.
    const TBuiltinCase cases[] = {
        {"TCVNClassNameInstruction", {}, "S TBare"},
        {"TCVNPropertyCountInstruction", {}, "I 0"},
        {"TCVNPropertyNameInstruction", {TCVNValue(0)}, "E Internal error: reference to out of bounds node index"},
        {"TCVNPropertyTypeInstruction", {TCVNValue(u"Name")}, "I 0"},
        {"TCVNGetPropertyInstruction", {TCVNValue(u"Name")}, undefined},
        {"TCVNGetMethodInstruction", {TCVNValue(u"Destroy")}, undefined},
        {"TCVNSetInstanceInstruction", {TCVNValue(u"fname"), TCVNValue(u"x"), TCVNValue(false)}, undefined},
        {"TCVNSetInstanceInstruction", {TCVNValue(u"x"), TCVNValue(u"x"), TCVNValue(true)}, undefined},
    };
    for (const TBuiltinCase& c : cases)
        EXPECT_EQ(Call(c.Name, object, c.Arguments), c.Outcome) << c.Name;
    // Confirms that the last case, SetInstance with the global flag, did not reach the designer
    // variable of TDerived.
    EXPECT_TRUE(Context.FGlobals[DesignerGlobal].IsUndefined());
    // Disposes of the object while its descriptor, a local of this test, is still in scope.
    Call("TCVNClassFreeInstruction", object);
    EXPECT_EQ(Context.FindInstance(object.GetAsInstance()), nullptr);
}

} // namespace
