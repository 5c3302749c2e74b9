// The program instructions: their lists, and the setup, initialize, execute and finalize phases of a run.
#include "vm/cvnprograminstr.h"

#include "vm/cvnexeccontext.h"

TCVNProgramInstructions::TCVNProgramInstructions(TCVNNode* ANode, int32_t AInitialGlobalStackSize,
                                                 int32_t AHeapStackCount)
    : TCVNInstruction(ANode), FInitialGlobalStackSize(AInitialGlobalStackSize),
      FReadOnlyGlobals(std::make_unique<TCVNInternalInstructions>(ANode)),
      FGlobals(std::make_unique<TCVNInternalInstructions>(ANode)),
      FInitializations(std::make_unique<TCVNInternalInstructions>(ANode)),
      FFinalizations(std::make_unique<TCVNInternalInstructions>(ANode)),
      FHeapStackCount(AHeapStackCount)
{
    // The lists are made in the order read-only globals, globals, initializations, finalizations, routines.
    FRoutines = std::make_unique<TCVNInternalInstructions>(ANode);
}

TCVNProgramInstructions::~TCVNProgramInstructions()
{
    FBlock.reset();
    FRoutines.reset();
    FFinalizations.reset();
    FInitializations.reset();
    FGlobals.reset();
    FReadOnlyGlobals.reset();
}

void TCVNProgramInstructions::Setup(TCVNExecutionContextBase& AContext) const
{
    AContext.ResetStack(FInitialGlobalStackSize);
    AContext.SetHeapStackCount(FHeapStackCount);
    FReadOnlyGlobals->Execute(AContext);
    AContext.SaveGlobalState();
}

void TCVNProgramInstructions::Initialize(TCVNExecutionContextBase& AContext) const
{
    AContext.RestoreGlobalState();
    FGlobals->Execute(AContext);
    FInitializations->Execute(AContext);
}

void TCVNProgramInstructions::Execute(TCVNExecutionContextBase& AContext) const
{
    if (FBlock)
        FBlock->Execute(AContext);
}

void TCVNProgramInstructions::Finalize(TCVNExecutionContextBase& AContext) const
{
    FFinalizations->Execute(AContext);
}
