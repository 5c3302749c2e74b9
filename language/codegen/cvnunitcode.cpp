// The code generator of units and programs: the unit and program block instructions, the initialization of global
// expressions, and the default, routine, virtual routine and block instructions gathered in uses order.
#include "language/syntax/cvnunitnode.h"
#include "foundation/cvnexception.h"
#include "language/app/cvnappfile.h"
#include "language/syntax/cvnexprnode.h"
#include "language/syntax/cvnnodebuilder.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/syntax/cvnroutineimpl.h"
#include "language/syntax/cvnsectiondecl.h"
#include "language/syntax/cvntyperef.h"
#include "vm/cvnprograminstr.h"
#include "vm/cvnstatementinstr.h"

namespace {

// The program's phase: the contained units, the predeclared declarations, the used units, the project's own
// declarations.
template <class TUnitPhase, class TSectionPhase>
void RunProgramPhase(TCVNProgramInterfaceNode& AInterface, TCVNProgramImplementationNode& AImplementation,
                     TUnitPhase AUnitPhase, TSectionPhase ASectionPhase)
{
    // The interface goes before the implementation, and within each the used units go before the
    // section's own declarations. Nothing here records that a phase has run: the units skip a
    // second visit by their own flags, but ASectionPhase would be called again for both sections,
    // so each phase is meant to run once for a program.
    for (TCVNUnitSectionNode* section :
         {static_cast<TCVNUnitSectionNode*>(&AInterface), static_cast<TCVNUnitSectionNode*>(&AImplementation)}) {
        // A reference without a unit declaration is passed over, so AUnitPhase can rely on a
        // non-null unit.
        for (int32_t i = 0; i < section->FUnitReferences->Count(); ++i)
            if (TCVNUnitNode* unit = section->FUnitReferences->GetUnitReference(i)->GetUnitDeclaration())
                AUnitPhase(unit);
        ASectionPhase(*section->FDeclarations);
    }
}

} // namespace

// Walks the uses graph depth first, so a unit's declarations come after those of the units it
// uses. If A uses B and B uses C, the sections are visited in the order C, B, A. ADone belongs to
// one phase, while FEmittingInstructions is shared by all phases of the unit.
template <class TPhase, class TSection>
void TCVNUnitNode::RunInstructionPhase(bool& ADone, TPhase AUnitPhase, TSection ASectionPhase)
{
    // ADone stops a unit that several others use from being emitted twice; FEmittingInstructions
    // stops units that use each other from recursing without end. Either way ADone is left as it
    // was, which EmitBlockInstructions relies on.
    if (ADone || FEmittingInstructions)
        return;
    // Has to come before the used units are visited, because a circular use leads back into this
    // unit from there.
    TCVNFlagGuard emitting(FEmittingInstructions);
    ForUsedUnits(FUnitInterface.get(), AUnitPhase);
    ASectionPhase(*FUnitInterface->FDeclarations);
    ForUsedUnits(FUnitImplementation.get(), AUnitPhase);
    ASectionPhase(*FUnitImplementation->FDeclarations);
    ADone = true;
}

// The first node at AIndex stands for the whole entry, so an entry yields at most one instruction
// however many nodes it holds. An empty entry gives null.
TCVNInstructionPtr TCVNExprNodesTable::EmitInitializeInstruction(int32_t AIndex)
{
    TCVNNodes* nodes = GetNodes(AIndex);
    if (nodes->Count() == 0)
        return nullptr;
    return static_cast<TCVNExprNode*>(nodes->GetNode(0))->CreateInitializeInstruction(true);
}

// Statements that produce no instruction leave no gap in the block. A unit part without statements
// still gives a block, so the result is never null.
std::unique_ptr<TCVNInstruction> TCVNUnitBlockNode::CreateInstruction()
{
    auto block = std::make_unique<TCVNStackBlockInstruction>(this, FLastStackIndex);
    for (const TCVNStatementNodePtr& statement : FStatements)
        if (TCVNInstructionPtr instruction = statement->CreateInstruction())
            block->Add(std::move(instruction));
    // Flattening must wait until the last statement has been added.
    block->BuildFlatCode();
    return block;
}

void TCVNUnitNode::EmitDefaultInstructions()
{
    RunInstructionPhase(
        FDefaultInstructionsEmitted, [](TCVNUnitNode* AUnit) { AUnit->EmitDefaultInstructions(); },
        [](TCVNSectionDeclarationNodes& ADeclarations) { ADeclarations.EmitDefaultInstructions(); });
}

// The same list is handed down through the used units, so it fills in uses order: the routines of
// a used unit stand before those of its user.
void TCVNUnitNode::EmitRoutineInstructions(TCVNInstructions& AInstructions)
{
    RunInstructionPhase(
        FRoutineInstructionsEmitted, [&](TCVNUnitNode* AUnit) { AUnit->EmitRoutineInstructions(AInstructions); },
        [&](TCVNSectionDeclarationNodes& ADeclarations) { ADeclarations.AddRoutineInstructions(AInstructions); });
}

void TCVNUnitNode::EmitVirtualRoutineInstructions()
{
    RunInstructionPhase(
        FVirtualRoutineInstructionsEmitted, [](TCVNUnitNode* AUnit) { AUnit->EmitVirtualRoutineInstructions(); },
        [](TCVNSectionDeclarationNodes& ADeclarations) { ADeclarations.EmitVirtualRoutineInstructions(); });
}

void TCVNUnitNode::EmitBlockInstructions(TCVNInstructions& AInitializations, TCVNInstructions& AFinalizations)
{
    // A local copy takes the place of the member because RunInstructionPhase sets its flag before
    // this unit's own blocks are added. Comparing the two afterwards tells whether the phase
    // really ran: false turned to true means it did, while equal values mean it was skipped.
    bool done = FBlockInstructionsEmitted;
    RunInstructionPhase(
        done, [&](TCVNUnitNode* AUnit) { AUnit->EmitBlockInstructions(AInitializations, AFinalizations); },
        [](TCVNSectionDeclarationNodes&) {});
    if (done == FBlockInstructionsEmitted)
        return; // skipped: done before, or in the middle of a phase
    // Finalizations run in the reverse order of the initializations.
    AInitializations.Add(FUnitInitialization->CreateInstruction());
    // With B used by A, the initializations become B, A and the finalizations A, B, so A is
    // finalized while B is still usable.
    AFinalizations.Insert(0, FUnitFinalization->CreateInstruction());
    FBlockInstructionsEmitted = true;
}

std::unique_ptr<TCVNInstruction> TCVNProgramNode::CreateInstruction()
{
    auto instructions =
        std::make_unique<TCVNProgramInstructions>(this, FLastGlobalStackIndex, FLastClassTypeHeapIndex);
    instructions->FExceptionClass = FExceptionClassTypeDeclaration;
    return instructions;
}

void TCVNProgramNode::EmitDefaultInstructions()
{
    RunProgramPhase(
        *FProgramInterface, *FProgramImplementation, [](TCVNUnitNode* AUnit) { AUnit->EmitDefaultInstructions(); },
        [](TCVNSectionDeclarationNodes& ADeclarations) { ADeclarations.EmitDefaultInstructions(); });
}

void TCVNProgramNode::EmitRoutineInstructions(TCVNInstructions& AInstructions)
{
    RunProgramPhase(
        *FProgramInterface, *FProgramImplementation,
        [&](TCVNUnitNode* AUnit) { AUnit->EmitRoutineInstructions(AInstructions); },
        [&](TCVNSectionDeclarationNodes& ADeclarations) { ADeclarations.AddRoutineInstructions(AInstructions); });
}

void TCVNProgramNode::EmitVirtualRoutineInstructions()
{
    RunProgramPhase(
        *FProgramInterface, *FProgramImplementation,
        [](TCVNUnitNode* AUnit) { AUnit->EmitVirtualRoutineInstructions(); },
        [](TCVNSectionDeclarationNodes& ADeclarations) { ADeclarations.EmitVirtualRoutineInstructions(); });
}

// Only units contribute blocks here; the program's own sections are passed an empty action and add
// nothing to either list.
void TCVNProgramNode::EmitBlockInstructions(TCVNInstructions& AInitializations, TCVNInstructions& AFinalizations)
{
    RunProgramPhase(
        *FProgramInterface, *FProgramImplementation,
        [&](TCVNUnitNode* AUnit) { AUnit->EmitBlockInstructions(AInitializations, AFinalizations); },
        [](TCVNSectionDeclarationNodes&) {});
}
