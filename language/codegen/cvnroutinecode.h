// The code generator's part for routines: a routine instruction laid out from its implementation node (the frame,
// the reserved slots, the parameter count, the result, the parameter defaults), and the second pass that builds the
// routine bodies once every routine instruction exists, so that a call can refer to a routine declared after the
// caller.
#pragma once

class TCVNInstruction;
class TCVNProgramInstructions;
class TCVNRoutineInstruction;

// Lays out ARoutineInstruction from its site when the site is a routine implementation node; nothing for any other
// site (an abstract method's declaration). The instruction stays the site's instruction.
void CVNLayOutRoutineInstruction(TCVNRoutineInstruction& ARoutineInstruction);
// The second pass for one routine instruction: the local variables' defaults and the body of a routine
// implementation's instruction, lowered to flat code; nothing for any other instruction.
void BuildRoutineInstructionBody(TCVNInstruction& ARoutineInstruction);
// BuildRoutineInstructionBody for every routine instruction of the program, in order.
void CVNBuildRoutineBodies(TCVNProgramInstructions& AInstructions);
