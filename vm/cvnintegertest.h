// An Integer comparison that an if option runs in place of its condition's instruction, so that "if a < b" costs
// one dispatch instead of three.
#pragma once

#include "vm/cvninstruction.h"

// The comparison's operation, its operands (each a Local slot of the active frame or a Global slot) and its target,
// the Boolean temporary in the active frame.
struct TCVNIntegerTest {
    TCVNExprOperation Operation = eoNONE;
    bool LeftGlobal = false;
    bool RightGlobal = false;
    int32_t LeftIndex = 0;
    int32_t RightIndex = 0;
    int32_t TargetIndex = 0;
};

// True, with ATest filled, when AInstruction is an Integer comparison (=, <>, <, <=, >, >=) of two Local or Global
// slots into a Local slot; false for every other instruction.
bool DescribeIntegerTest(const TCVNInstruction& AInstruction, TCVNIntegerTest& ATest);
