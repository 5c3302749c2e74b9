// The built-in routine library: one descriptor row a routine (its argument lists, whether it gives a value, its
// result type, the virtual-machine instruction a call gets and its JavaScript function). The predeclared built-in
// routine declarations (TCVNBuiltInRoutineDeclarationNode) answer the compiler's questions from their row.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// How the type of a call's value is found.
enum TCVNBuiltInResultRule : uint8_t {
    brNone,   // a procedure (and Dec and SetLength)
    brFixed,  // the type named in ResultType ("array of X": a one-dimensional array of X)
    brFirst,  // the first argument's type (Abs, Copy)
    brCommon, // the common type of the two arguments (Max, Min)
    brSplit,  // array of Char for one argument, else ResultType (Split)
};

// How the instruction class of a call is chosen from Instructions.
enum TCVNBuiltInInstructionRule : uint8_t {
    biCount,      // by the argument count: the class of form (count - MinCount); a single class always
    biType,       // by the first argument's base type (Groups), then by count
    biResultType, // by the result type's base type (Groups)
    biTransform,  // the transform table with operation TransformOperation (Dec 0, Inc 1, SetLength 2)
};

struct TCVNBuiltInRoutine {
    const char16_t* Name;
    bool HasResult;
    const char* Arguments; // one category letter a position (see the table); missing trailing letters: any
    int8_t MinCount;
    int8_t MaxCount;       // -1: any number
    bool NilList;          // may be named without parentheses
    TCVNBuiltInResultRule ResultRule;
    const char16_t* ResultType;
    TCVNBuiltInInstructionRule InstructionRule;
    const char* Groups;
    const char* Instructions; // class names separated by ";"
    int8_t TransformOperation;
    const char16_t* Template;  // nil: the call node writes the call itself
};

// The rows in the order the predeclared environment enters the routines.
std::span<const TCVNBuiltInRoutine> CVNBuiltInRoutines();
// The row of a routine name (any case); nil when it is no built-in routine.
const TCVNBuiltInRoutine* FindBuiltInRoutine(std::u16string_view AName);
