// The compiler behind the driver's node interfaces: one builder a parse (with the registered node classes and the
// application's defines), the compile phases, the whole-program checks with fresh done flags, and the fill of the
// program's instructions.
#include "language/syntax/cvncompiler.h"

#include "foundation/cvnexception.h"
#include "language/app/cvnappfile.h"
#include "language/app/cvnapplication.h"
#include "language/syntax/cvnnodebuilder.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/syntax/cvnsectiondecl.h"
#include "language/syntax/cvnunitnode.h"
#include "vm/cvnprograminstr.h"

namespace {

// Parses the unit's source with a builder of the registered node classes.
void BuildRoot(TCVNNode& ARoot, TCVNApplicationUnit* AUnit, const TStringArray& ADefines)
{
    // The root is emptied first, so a second build of the same unit does not add its nodes beside
    // those of the earlier parse.
    ARoot.Reset();
    // The builder lives for one parse only, so a symbol defined for one unit cannot carry over
    // into the next. The symbols are added in the order given.
    TCVNNodeBuilder builder;
    builder.NodeClasses() = CVNCompilerClasses().Nodes;
    for (const String& define : ADefines)
        builder.AddDefine(define);
    builder.StartUnit(AUnit);
    ARoot.Build(builder);
}

// Every declaration of a table, in name order.
void ListDeclarations(const TCVNDeclarationNodesTable& ATable, std::vector<TCVNNode*>& ADeclarations)
{
    // One entry of the table is a list of nodes, since several declarations can share a name; the
    // outer loop walks the names and the inner one the declarations under each.
    for (int32_t n = 0; n < ATable.GetCount(); ++n) {
        const TCVNNodes* nodes = ATable.GetNodes(n);
        for (int32_t i = 0; i < nodes->Count(); ++i)
            ADeclarations.push_back(nodes->GetNode(i));
    }
}

// The statement that starts on the line.
TCVNNode* StatementOnLine(TCVNNode& ARoot, int32_t ALine)
{
    TCVNNode* node = ARoot.GetStatementAt(ALine, false);
    return node && node->FLine == ALine ? node : nullptr;
}

// Owns the root node of one unit and forwards each phase to it. The unit and the program node are
// held as plain pointers, so both must outlive this object.
class TUnitNodes : public ICVNUnitNodes {
public:
    TUnitNodes(TCVNApplicationUnit* AUnit, TCVNProgramNode* AProgram)
        : FUnit(AUnit), FRoot(std::make_unique<TCVNUnitNode>(AProgram, AUnit))
    {
    }

    TCVNNode* GetRootNode() override { return FRoot.get(); }
    void Build(const TStringArray& ADefines) override { BuildRoot(*FRoot, FUnit, ADefines); }
    void Clear() override { FRoot->Reset(); }
    void CompileInterface() override { FRoot->CompileInterface(); }
    void CompileImplementation() override { FRoot->CompileImplementation(); }
    void GetReferencingUnits(TCVNReferencedApplicationUnits& AUnits) override { FRoot->GetReferencingUnits(AUnits); }
    TCVNNode* FindBreakpointNode(int32_t ALine) override { return StatementOnLine(*FRoot, ALine); }
    TCVNNode* FindDeclaration(std::u16string_view AName) override { return FRoot->FindDeclaration(String(AName)); }
    void GetDeclarations(std::vector<TCVNNode*>& ADeclarations) override
    {
        ListDeclarations(*FRoot->FDeclarationsTable, ADeclarations);
    }
    void ReferencesChanged() override { FRoot->ResetChecks(); }
    void PrepareNodes() override { FRoot->ResetEmitState(); }

    TCVNUnitNode* Root() const { return FRoot.get(); }

private:
    TCVNApplicationUnit* FUnit;
    std::unique_ptr<TCVNUnitNode> FRoot;
};

class TProgramNodes : public ICVNProgramNodes {
public:
    explicit TProgramNodes(TCVNApplicationUnit* AProgram)
        : FProgram(AProgram), FRoot(std::make_unique<TCVNProgramNode>(nullptr, AProgram))
    {
    }

    TCVNNode* GetRootNode() override { return FRoot.get(); }
    void Build(const TStringArray& ADefines) override { BuildRoot(*FRoot, FProgram, ADefines); }
    void Clear() override { FRoot->Reset(); }
    void CompileInterface() override { FRoot->CompileInterface(); }
    void CompileImplementation() override { FRoot->CompileImplementation(); }
    // The program appends nothing here, so the caller's list comes back as it was passed.
    void GetReferencingUnits(TCVNReferencedApplicationUnits&) override {}
    TCVNNode* FindBreakpointNode(int32_t ALine) override { return StatementOnLine(*FRoot, ALine); }
    TCVNNode* FindDeclaration(std::u16string_view AName) override { return FRoot->FindDeclaration(String(AName)); }
    void GetDeclarations(std::vector<TCVNNode*>& ADeclarations) override
    {
        ListDeclarations(*FRoot->FDeclarationsTable, ADeclarations);
    }
    void ReferencesChanged() override { FRoot->ResetChecks(); }
    void PrepareNodes() override
    {
        // A class or an enumeration member starts with stack index -1, so the indexes have to be
        // given out before instructions that name a global slot are made.
        FRoot->AssignGlobalStackIndexes();
        FRoot->AssignClassHeapIndexes();
    }

    // Every unit is checked once a run: the done flags of the last run are cleared first.
    void CheckReferences() override
    {
        // The flags are cleared over the whole table before the walk starts, not during it: a unit
        // used by two others is reached twice, and clearing it on the way would check it, and
        // report its hints, a second time.
        ForEveryUnit([](TCVNUnitNode* AUnit) { AUnit->FReferenceCheck.Done = false; });
        FRoot->CheckReferences();
    }
    void CheckInitializations() override
    {
        // This check has a done flag of its own, so clearing it leaves the state of the reference
        // check alone.
        ForEveryUnit([](TCVNUnitNode* AUnit) { AUnit->FInitializationCheck.Done = false; });
        FRoot->CheckInitializations();
    }

    std::unique_ptr<TCVNProgramInstructions> CreateProgramInstructions() override
    {
        // The cast is unchecked and relies on the program node creating a TCVNProgramInstructions.
        // Releasing the first pointer inside the expression moves ownership to the result, so the
        // object has one owner throughout.
        std::unique_ptr<TCVNInstruction> instruction = FRoot->CreateInstruction();
        return std::unique_ptr<TCVNProgramInstructions>(static_cast<TCVNProgramInstructions*>(instruction.release()));
    }
    void EmitGlobalInitializers(TCVNInstructions& AList, bool AReadOnly) override
    {
        FRoot->EmitGlobalInitializers(AList, AReadOnly);
    }
    void EmitDefaultInstructions() override { FRoot->EmitDefaultInstructions(); }
    void EmitRoutineInstructions(TCVNInstructions& AList) override { FRoot->EmitRoutineInstructions(AList); }
    void EmitVirtualRoutineInstructions() override { FRoot->EmitVirtualRoutineInstructions(); }
    void BuildRoutineBodies(TCVNProgramInstructions& AInstructions) override
    {
        // A program without routines returns before the registered body builder is looked at, so
        // it compiles even when none is registered. With at least one routine a missing builder
        // raises, because the routine instructions would otherwise stay without bodies.
        if (AInstructions.FRoutines->Count() == 0)
            return;
        if (!CVNCompilerClasses().BuildRoutineBodies)
            throw Exception(u"Internal error: routine bodies cannot be built");
        CVNCompilerClasses().BuildRoutineBodies(AInstructions);
    }
    void EmitBlockInstructions(TCVNInstructions& AInitializations, TCVNInstructions& AFinalizations) override
    {
        FRoot->EmitBlockInstructions(AInitializations, AFinalizations);
    }
    std::unique_ptr<TCVNInstruction> CreateBlockInstruction() override
    {
        return FRoot->FProgramBlock->CreateInstruction();
    }

    // Every unit writes its JavaScript once per emission: the done flags of the last one are cleared first.
    void UpdateJavaScriptIdentifiers(bool ACompressed) override
    {
        // EmitJavaScript does not clear the flags itself, so this call has to come before each
        // emission. A second emission without it would find the units marked as written.
        ForEveryUnit([](TCVNUnitNode* AUnit) { AUnit->ResetEmitState(); });
        FRoot->UpdateJavaScriptIdentifiers(ACompressed);
    }
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override { FRoot->EmitJavaScript(AEmitter); }
    String GetJavaScriptIdentifier() override { return FRoot->FJavaScriptIdentifier; }

    TCVNProgramNode* Root() const { return FRoot.get(); }

private:
    // Every unit node entered in the program's table (each unit of the application that has been built).
    template <class TAction> void ForEveryUnit(TAction AAction)
    {
        // The declarations are copied into a list of their own, so the action does not run while
        // the table is being walked. The table also holds declarations that are not units, which
        // the cast filters out.
        std::vector<TCVNNode*> declarations;
        ListDeclarations(*FRoot->FDeclarationsTable, declarations);
        for (TCVNNode* declaration : declarations)
            if (auto* unit = dynamic_cast<TCVNUnitNode*>(declaration))
                AAction(unit);
    }

    TCVNApplicationUnit* FProgram;
    std::unique_ptr<TCVNProgramNode> FRoot;
};

} // namespace

// The factory tells the two cases apart by AProgramNodes alone: nullptr asks for the program's
// root, and anything else for a unit below that program. The program's root must therefore be made
// before the first unit's.
TCVNCompilerNodesFactory CVNCompilerNodesFactory()
{
    return [](TCVNApplicationUnit* AUnit, ICVNProgramNodes* AProgramNodes) -> std::unique_ptr<ICVNUnitNodes> {
        if (!AProgramNodes)
            return std::make_unique<TProgramNodes>(AUnit);
        // The interface could belong to another implementation, so the node type is tested before
        // the unit takes the root as its resolver.
        auto* program = dynamic_cast<TCVNProgramNode*>(AProgramNodes->GetRootNode());
        if (!program)
            throw Exception(u"Internal error: the program's root node is not a program node");
        return std::make_unique<TUnitNodes>(AUnit, program);
    };
}

void CVNInstallCompiler() { TCVNApplication::SetDefaultNodesFactory(CVNCompilerNodesFactory()); }

TCVNUnitNode* CVNUnitNodeOf(ICVNUnitNodes* ANodes)
{
    // The result is nullptr both for no nodes and for a root of another class, so callers have to
    // test it.
    return ANodes ? dynamic_cast<TCVNUnitNode*>(ANodes->GetRootNode()) : nullptr;
}

TCVNProgramNode* CVNProgramNodeOf(ICVNUnitNodes* ANodes)
{
    return ANodes ? dynamic_cast<TCVNProgramNode*>(ANodes->GetRootNode()) : nullptr;
}
