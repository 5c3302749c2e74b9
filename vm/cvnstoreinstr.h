// The bases of the store, parameter-store and initialize families: instructions that copy a variable's value, an
// argument or a compile-time value into a slot. The concrete classes (one per type and location combination) are
// made in cvnstoreinstr.cpp and reached through the selection tables.
#pragma once

#include "vm/cvninstruction.h"

// Local, Global and Param targets: the source slot's index from the expression node.
class TCVNStoreVarFromVarInstruction : public TCVNStoreVarInstruction {
public:
    explicit TCVNStoreVarFromVarInstruction(ICVNExprSite* AExpr);

    int32_t FSourceIndex;
};

// ExprLocal targets.
class TCVNStoreExprFromVarInstruction : public TCVNStoreExprInstruction {
public:
    explicit TCVNStoreExprFromVarInstruction(ICVNExprSite* AExpr);

    int32_t FSourceIndex;
};

// Copies a local of the caller into a parameter slot of the frame being built.
class TCVNStoreParameterInstruction : public TCVNStoreInstruction {
public:
    explicit TCVNStoreParameterInstruction(ICVNExprSite* AExpr);

    int32_t FTargetIndex; // the argument's index, which is the parameter's index in the new frame
    int32_t FSourceIndex;
};

// Writes a value fixed at compile time into a Local or Global slot. With AConstantExpr the target is the slot the
// expression keeps its own value in (the program's global constants), else the slot of the item it initializes.
class TCVNInitializeInstruction : public TCVNStoreInstruction {
public:
    TCVNInitializeInstruction(ICVNExprSite* AExpr, bool AConstantExpr);

    // A constant's own value; for a reference to a class its Class value (an ExtClass value holding the native type
    // data for an external class); for an enumeration member its ordinal; Undefined for anything else.
    static TCVNValue CompileTimeValue(ICVNExprSite* AExpr);

    int32_t FTargetIndex;
    TCVNValue FSourceValue;
};

// A copy of an array whose nested arrays are copied too, so that a context that writes elements of an initialized
// array never writes into the compiled constant that other contexts share.
TCVNValue CopyArrayDeep(const TCVNValue& AValue);
