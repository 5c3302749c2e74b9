// Flat code: a routine's body (or a block with a frame of its own) lowered once, when its instruction is built,
// from its tree of instructions into one array of pre-decoded operations (slot operands, Integer arithmetic, bitwise
// operations and compare-and-branch, loops as jumps, direct calls with their arguments stored into the callee's
// frame) that one dispatch loop runs. An instruction the lowering does not know stays one operation that runs the
// instruction's own Execute, so every routine can be lowered and runs exactly as its tree would: the same current
// instruction, the same step hook before every statement and option (the debugger steps and breaks as before), the
// same markers for break, continue and exit, and the same errors from the same instructions.
//
// The family units describe their instruction classes to the lowering through the Describe functions below; the
// classes themselves are unchanged.
#pragma once

#include <memory>

#include "vm/cvninstruction.h"

struct TCVNCallFrame;

// Where a described instruction finds an operand or puts its result: ioLocal (the active frame), ioGlobal or
// ioParam (the frame being built). An operand with Expr is the Local temporary that Expr fills first.
struct TCVNFlatSlot {
    TCVNInstructionOperand Location = ioNone;
    int32_t Index = 0;
    const TCVNInstruction* Expr = nullptr;
};

// A binary operator instruction with a Local, Global or Param target: Apply reads the operands, computes and writes
// the target exactly as the instruction's operation does (conversions and errors included).
struct TCVNFlatBinary {
    TCVNExprOperation Operation = eoNONE;
    TCVNInstructionType Type = itNone;
    TCVNFlatSlot Target, Left, Right;
    void (*Apply)(const TCVNValue& ALeft, const TCVNValue& ARight, TCVNValue& ATarget) = nullptr;
};

// A store of a slot into a Local, Global or Param slot (a parameter store has a Param target and a Local source).
struct TCVNFlatStore {
    TCVNInstructionType Type = itNone;
    TCVNFlatSlot Target, Source;
    void (*Store)(TCVNValue& ATarget, const TCVNValue& ASource) = nullptr;
};

// A direct call: its frame parts, and the store of the converted result into a Local, Global or Param target
// (Target.Location ioNone: the result is not kept).
struct TCVNFlatCall {
    const TCVNCallFrame* Call = nullptr;
    TCVNInstructionType Type = itNone;
    TCVNFlatSlot Target;
    void (*Store)(TCVNValue& ATarget, const TCVNValue& ASource) = nullptr;
};

// Each answers True, with the description filled, for the classes of its family that the lowering may run itself.
bool DescribeAddInstruction(const TCVNInstruction& AInstruction, TCVNFlatBinary& ADescription);
bool DescribeSubInstruction(const TCVNInstruction& AInstruction, TCVNFlatBinary& ADescription);
bool DescribeMulInstruction(const TCVNInstruction& AInstruction, TCVNFlatBinary& ADescription);
bool DescribeIntDivModInstruction(const TCVNInstruction& AInstruction, TCVNFlatBinary& ADescription);
bool DescribeIntegerCompareInstruction(const TCVNInstruction& AInstruction, TCVNFlatBinary& ADescription);
bool DescribeAndInstruction(const TCVNInstruction& AInstruction, TCVNFlatBinary& ADescription);
bool DescribeOrInstruction(const TCVNInstruction& AInstruction, TCVNFlatBinary& ADescription);
bool DescribeXorInstruction(const TCVNInstruction& AInstruction, TCVNFlatBinary& ADescription);
bool DescribeShiftInstruction(const TCVNInstruction& AInstruction, TCVNFlatBinary& ADescription);
bool DescribeStoreInstruction(const TCVNInstruction& AInstruction, TCVNFlatStore& ADescription);
bool DescribeCallInstruction(const TCVNInstruction& AInstruction, TCVNFlatCall& ADescription);
// A Local or Global slot reference, or an ExprLocal one (Expr: the instruction that fills the Local slot).
bool DescribeSlotReference(const TCVNReferenceInstruction& AReference, TCVNFlatSlot& ASlot);

// One routine body's operations.
class TCVNFlatCode;

struct TCVNFlatCodeDeleter {
    void operator()(TCVNFlatCode* ACode) const;
};
using TCVNFlatCodePtr = std::unique_ptr<TCVNFlatCode, TCVNFlatCodeDeleter>;

// False: routines are built without flat code and run their trees (for comparisons and tests).
extern bool CVNFlatCodeEnabled;

// The flat code of a routine body (the routine's FBlock), as the routine runs it (CVNRunBody); nil when flat code is
// disabled or the body has nothing the lowering knows.
TCVNFlatCodePtr CVNLowerRoutineBody(const TCVNInstruction& ABody);
// The flat code of a list of statements run each after its step hook (a block with a frame of its own: the program's
// main block, a unit's initialization or finalization), as CVNLowerRoutineBody.
TCVNFlatCodePtr CVNLowerStatements(const TCVNInstructions& AStatements);
// Runs the body in the active frame. Ends with an exit marker cleared, as the routine's Execute does.
void CVNRunFlatCode(const TCVNFlatCode& ACode, TCVNExecutionContextBase& AContext);
// The number of operations, and how many of them run an instruction's Execute (for tests and diagnostics).
int32_t CVNFlatCodeSize(const TCVNFlatCode& ACode);
// Whether every path through the code writes the Local slot ASlot before anything reads it.
bool CVNFlatCodeWritesFirst(const TCVNFlatCode& ACode, int32_t ASlot);
int32_t CVNFlatCodeFallbacks(const TCVNFlatCode& ACode);
