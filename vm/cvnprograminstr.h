// The root of a compiled server application: its instructions grouped by the moment they run (read-only globals
// once per context, globals and unit initializations at every start, the main block, the finalizations) and the
// compiled routines.
#pragma once

#include "vm/cvninstruction.h"

class TCVNClassInfo;

class TCVNProgramInstructions : public TCVNInstruction {
public:
    // ASite is the program node; AInitialGlobalStackSize its global slot count (its last global stack index) and
    // AHeapStackCount its number of class heaps (its last class heap index). The block stays nil until the builder
    // sets it.
    TCVNProgramInstructions(TCVNCodeSite* ASite, int32_t AInitialGlobalStackSize, int32_t AHeapStackCount);
    ~TCVNProgramInstructions() override;

    // Once per context: the stack holds exactly the global slots, one free-handle stack per class, then the
    // read-only initializers run.
    void Setup(TCVNExecutionContextBase& AContext) const;
    // Every start: the globals back to their state after Setup, then their initializers and the initializations.
    void Initialize(TCVNExecutionContextBase& AContext) const;
    // The main block, when there is one.
    void Execute(TCVNExecutionContextBase& AContext) const override;
    void Finalize(TCVNExecutionContextBase& AContext) const;

    int32_t FInitialGlobalStackSize;
    std::unique_ptr<TCVNInstructions> FReadOnlyGlobals;
    std::unique_ptr<TCVNInstructions> FGlobals;
    std::unique_ptr<TCVNInstructions> FRoutines;
    std::unique_ptr<TCVNInstructions> FInitializations;
    TCVNInstructionPtr FBlock;
    std::unique_ptr<TCVNInstructions> FFinalizations;
    int32_t FHeapStackCount;
    // The program's exception class: an error that no raise statement made gets an object of it (nil: none).
    TCVNClassInfo* FExceptionClass = nullptr; // not owned
};
