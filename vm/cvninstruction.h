// The instruction contract of the virtual machine: the axis enumerations, the root instruction classes, instruction
// lists, the store and reference roots, and the checked value reference that reference instructions yield.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vm/cvncodesite.h"
#include "vm/cvnexprsite.h"
#include "vm/cvnvalue.h"

class TCVNExecutionContextBase;
class TCVNInstanceValue;

// Where an instruction finds or puts a value. Local: a slot of the active frame; Global: a slot counted from the
// bottom of the value stack; Param: a slot of the frame a call is building; Expr: the result of a nested instruction
// (an operand's local temporary, or the slot a target's reference instruction yields). Const is never filled.
enum TCVNInstructionOperand : uint8_t {
    ioNone = 0,
    ioLocal = 1,
    ioGlobal = 2,
    ioParam = 3,
    ioExpr = 4,
    ioConst = 5,
};

// The type axis of the selection tables and the type word of every instruction class name.
enum TCVNInstructionType : uint8_t {
    itNone = 0,
    itInteger = 1,
    itDouble = 2,
    itString = 3,
    itChar = 4,
    itBoolean = 5,
    itVariant = 6,
    itArray = 7,
    itInstance = 8,
    itExtInstance = 9,
    itClass = 10,
    itExtClass = 11,
    itMethod = 12,
    itExtMethod = 13,
    itRoutine = 14,
};

// The operation of unary and binary expressions.
enum TCVNExprOperation : uint8_t {
    eoNONE = 0,
    eoNOT = 1,
    eoPOS = 2,
    eoNEG = 3,
    eoADD = 4,
    eoSUB = 5,
    eoMUL = 6,
    eoDIV = 7,
    eoINTDIV = 8,
    eoMOD = 9,
    eoAND = 10,
    eoOR = 11,
    eoEQ = 12,
    eoNE = 13,
    eoGE = 14,
    eoGT = 15,
    eoLE = 16,
    eoLT = 17,
    eoIS = 18,
    eoSHL = 19,
    eoSHR = 20,
    eoXOR = 21,
};

// The kind of a class method, the method axis of the method and virtual tables.
enum TCVNInstructionMethodType : uint8_t {
    mtNormal = 0,
    mtConstructor = 1,
    mtDestructor = 2,
    mtStatic = 3,
};

// The operation axis of the transform table.
enum TCVNTransformOperation : uint8_t {
    toDec = 0,
    toInc = 1,
    toSetLength = 2,
};

// ---- Checked value reference ----------------------------------------------------------------------------------------

// The value slot that a reference instruction yields. A stack slot is an address (the value stack never moves). An
// array element keeps its array's storage and the index; an instance member keeps the context, the instance's
// handle and version and the member index. Get checks elements and members again, so a nested call that shrank the
// array or disposed the object in between gives "Index out of bounds (%s)" or "Invalid instance reference", never a
// write into freed memory.
//
// A reference that is used after script code may have run (nested operand instructions, a loop body, a call) must be
// held first: Hold keeps the element's storage alive until the reference goes. A reference used at once (a store)
// needs no hold.
class TCVNValueRef {
public:
    TCVNValueRef() = default;
    TCVNValueRef(const TCVNValueRef&) = delete;
    TCVNValueRef& operator=(const TCVNValueRef&) = delete;
    ~TCVNValueRef()
    {
        if (FHeld)
            Unhold();
    }

    void SetSlot(TCVNValue& ASlot) noexcept
    {
        Reset();
        FKind = rkSlot;
        FValue = &ASlot;
    }
    // AArray holds an element at AIndex (the caller checked it).
    void SetElement(TCVNArrayRep* AArray, int64_t AIndex) noexcept;
    // AObject is live and has a member at AMemberIndex (the caller checked both).
    void SetMember(TCVNExecutionContextBase* AContext, TCVNInstanceValue* AObject, int32_t AMemberIndex) noexcept;
    void Hold() noexcept;
    void Reset() noexcept
    {
        if (FHeld)
            Unhold();
        FKind = rkNone;
        FValue = nullptr;
    }

    bool IsAssigned() const { return FKind != rkNone; }
    // The slot, checked again for elements and members.
    TCVNValue& Get() const
    {
        if (FKind == rkSlot) [[likely]]
            return *FValue;
        return Recheck();
    }

private:
    enum TKind : uint8_t { rkNone, rkSlot, rkElement, rkMember };

    TCVNValue& Recheck() const;
    void Unhold() noexcept;

    // Only the kind and the hold start set: the other fields are written by the Set call that gives the kind
    // needing them (a reference is made on every evaluation).
    TKind FKind = rkNone;
    bool FHeld = false;
    int32_t FMemberIndex;
    TCVNInstance FInstance;
    TCVNValue* FValue;
    TCVNArrayRep* FArray;
    TCVNExecutionContextBase* FContext;
    int64_t FIndex;
};

// ---- Roots --------------------------------------------------------------------------------------------------------

// Root of every instruction. An instruction is made for one code site and runs against an execution context; it
// keeps no run-time state (Execute is const), so one tree can be run by many contexts on many threads.
class TCVNInstruction {
public:
    // Records the instruction as ASite's instruction.
    explicit TCVNInstruction(TCVNCodeSite* ASite);
    TCVNInstruction(const TCVNInstruction&) = delete;
    TCVNInstruction& operator=(const TCVNInstruction&) = delete;
    virtual ~TCVNInstruction() = default;

    virtual void Execute(TCVNExecutionContextBase& AContext) const = 0;

    // What a parent may run in place of the virtual Execute, repeating it exactly: a plain block's statements, an
    // if or else option. A class derived from a tagged class that runs otherwise sets ikOther.
    enum TKind : uint8_t { ikOther, ikBlock, ikIfOption, ikElseOption };

    TCVNCodeSite* FSite;    // not owned
    bool FAllowStep = true; // the debugger may stop before it
    TKind FKind = ikOther;
};

using TCVNInstructionPtr = std::unique_ptr<TCVNInstruction>;

// Does nothing: an empty block or statement list.
class TCVNNonOperationInstruction : public TCVNInstruction {
public:
    using TCVNInstruction::TCVNInstruction;
    void Execute(TCVNExecutionContextBase&) const override {}
};

// An owned list of child instructions; base of the block, case, if and on instructions and of the program's lists.
class TCVNInstructions : public TCVNInstruction {
public:
    using TCVNInstruction::TCVNInstruction;
    ~TCVNInstructions() override;

    // Makes room for ACount children (the capacity rule with block 16).
    virtual void Grow(int32_t ACount);
    // Appends; answers the new child's index.
    int32_t Add(TCVNInstructionPtr AInstruction);
    // AIndex = Count() appends; otherwise the children from AIndex move up one place. Answers AIndex.
    int32_t Insert(int32_t AIndex, TCVNInstructionPtr AInstruction);
    TCVNInstruction* GetInstruction(int32_t AIndex) const;
    int32_t Count() const { return static_cast<int32_t>(FInstructions.size()); }
    int32_t Capacity() const { return static_cast<int32_t>(FInstructions.capacity()); }

protected:
    std::vector<TCVNInstructionPtr> FInstructions;
};

// Runs its children in order with no step hook and no control-flow test: the program's initializer, routine,
// initialization and finalization lists.
class TCVNInternalInstructions : public TCVNInstructions {
public:
    using TCVNInstructions::TCVNInstructions;
    void Execute(TCVNExecutionContextBase& AContext) const override;
};

// Root of every instruction that computes an expression into a slot. It is attached to (and reports at) the
// statement when the expression forms a whole statement, else to the expression.
class TCVNStoreInstruction : public TCVNInstruction {
public:
    explicit TCVNStoreInstruction(ICVNExprSite* AExpr);

    TCVNCodeSite* FExprSite; // the expression's own site (a call's frame records it); not owned
};

// Does nothing: an expression that must supply an instruction but needs no computation.
class TCVNStoreNonOperationInstruction : public TCVNStoreInstruction {
public:
    using TCVNStoreInstruction::TCVNStoreInstruction;
    void Execute(TCVNExecutionContextBase&) const override {}
};

// Root of the instructions that yield a value slot. Execute does nothing; Evaluate fills the reference.
class TCVNReferenceInstruction : public TCVNInstruction {
public:
    explicit TCVNReferenceInstruction(ICVNExprSite* AExpr);

    void Execute(TCVNExecutionContextBase&) const override {}
    virtual void Evaluate(TCVNExecutionContextBase& AContext, TCVNValueRef& AValueRef) const = 0;

    TCVNCodeSite* FExprSite; // the expression's own site; not owned
    // Set by the references that always yield a slot of the active frame (Local, ExprLocal): the slot, and the
    // instruction that fills it first (ExprLocal). A caller that reads the value at once may go to the slot
    // directly; -1 for every other reference.
    int32_t FActiveSlot = -1;
    const TCVNInstruction* FActiveSlotExpr = nullptr;
};

using TCVNReferenceInstructionPtr = std::unique_ptr<TCVNReferenceInstruction>;

// A store whose target is a slot index (Local, Global or Param), taken from the expression's result index.
class TCVNStoreVarInstruction : public TCVNStoreInstruction {
public:
    explicit TCVNStoreVarInstruction(ICVNExprSite* AExpr);

    int32_t FTargetIndex;
};

// A store whose target is the slot that the assignment target's reference instruction yields (ExprLocal).
class TCVNStoreExprInstruction : public TCVNStoreInstruction {
public:
    explicit TCVNStoreExprInstruction(ICVNExprSite* AExpr);

    TCVNReferenceInstructionPtr FTargetExpr;
};

// "Internal error: unknown instruction encountered": an expression asked for an instruction that no class implements.
[[noreturn]] void RaiseUnknownInstruction();
// The reference instruction of AExpr's assignment target; the internal error when it has none.
TCVNReferenceInstructionPtr CreateTargetReferenceInstruction(ICVNExprSite* AExpr);
// The reference instruction of the object or class in front of a qualified name (the x of x.Name); nil when
// AExpr is not qualified.
TCVNReferenceInstructionPtr CreateQualifierReferenceInstruction(ICVNExprSite* AExpr);
// The same for a method named as a value, which always has one: the internal error when it is missing.
TCVNReferenceInstructionPtr CreateMethodQualifierReferenceInstruction(ICVNExprSite* AExpr);
