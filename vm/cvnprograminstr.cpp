// The program instructions: their lists, and the setup, initialize, execute and finalize phases of a run.
#include "vm/cvnprograminstr.h"

#include "vm/cvnexeccontext.h"

// FRoutines is made in the body because members are initialized in declaration order, which would
// put it before FInitializations.
TCVNProgramInstructions::TCVNProgramInstructions(TCVNCodeSite* ASite, int32_t AInitialGlobalStackSize,
                                                 int32_t AHeapStackCount)
    : TCVNInstruction(ASite), FInitialGlobalStackSize(AInitialGlobalStackSize),
      FReadOnlyGlobals(std::make_unique<TCVNInternalInstructions>(ASite)),
      FGlobals(std::make_unique<TCVNInternalInstructions>(ASite)),
      FInitializations(std::make_unique<TCVNInternalInstructions>(ASite)),
      FFinalizations(std::make_unique<TCVNInternalInstructions>(ASite)),
      FHeapStackCount(AHeapStackCount)
{
    // The lists are made in the order read-only globals, globals, initializations, finalizations, routines.
    FRoutines = std::make_unique<TCVNInternalInstructions>(ASite);
}

TCVNProgramInstructions::~TCVNProgramInstructions()
{
    // The explicit resets free the block first and then the lists in reverse order of their
    // making; the implicit order would follow the declarations instead.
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
    // Saved after the read-only initializers, so their values are part of the state that each
    // Initialize restores.
    AContext.SaveGlobalState();
}

// Needs an earlier Setup on the same context. Global initializers run before the unit
// initializations, which can then read the globals.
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

// Leaves the globals as they are; the next Initialize resets them.
void TCVNProgramInstructions::Finalize(TCVNExecutionContextBase& AContext) const
{
    FFinalizations->Execute(AContext);
}
