// The second pass over the program's routines: their bodies are built once every routine instruction exists, so a
// call can refer to a routine declared after the caller. Kept apart from the run phases because it needs the call
// instructions' unit, which provides BuildRoutineInstructionBody.
#include "vm/cvnprograminstr.h"

void TCVNProgramInstructions::BuildRoutineBodies()
{
    for (int32_t i = 0; i < FRoutines->Count(); ++i)
        BuildRoutineInstructionBody(*FRoutines->GetInstruction(i));
}
