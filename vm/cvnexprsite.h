// What an expression instruction asks, while it is made, of the expression it is made for: its sites, its slots, its
// operands and the instructions of its parts. The compiler's expression nodes answer it; the machine sees no more of
// them than this.
#pragma once

#include <cstdint>
#include <memory>

#include "vm/cvncodesite.h"

class TCVNInstruction;
class TCVNReferenceInstruction;
class TCVNRoutineInstruction;
class TCVNExternalCallInstruction;
class TCVNRoutineInfo;
struct TCVNCallFrame;
enum TCVNInstructionOperand : uint8_t;

// The parts of an expression that an instruction reads or makes instructions for.
enum TCVNExprOperandRole : uint8_t {
    orLeft,         // a binary operation's left operand
    orRight,        // a binary operation's right operand, a unary operation's operand
    orQualifier,    // what stands in front of a qualified name (the x of x.Name), an indexed value's array included
    orArray,        // the array (or string, or object) an element expression indexes
    orIndex,        // an element expression's first index
    orSecondArgument, // a call's second argument (the amount of Inc, Dec and SetLength)
    orTarget,       // the target of the assignment whose source the expression is
};

class ICVNExprSite {
public:
    // The site the expression's instruction reports at (the statement, when the expression is a whole statement),
    // and the expression's own site.
    virtual TCVNCodeSite* GetInstructionSite() = 0;
    virtual TCVNCodeSite* GetExprSite() = 0;

    // Slots and locations.
    virtual int32_t GetSourceStackIndex() const = 0;
    virtual int32_t GetResultStackIndex() const = 0;
    virtual TCVNInstructionOperand GetResultLocation() const = 0;
    // Where a reference to the expression's variable finds it (an argument passed by reference).
    virtual TCVNInstructionOperand GetReferenceLocation() const = 0;
    virtual int32_t GetWriteStackIndex() const = 0;
    virtual int32_t GetMemberIndex() const = 0;
    // The parameter slot an argument goes to.
    virtual int32_t GetArgumentIndex() const = 0;

    // The instructions of the expression; each raises "Internal error: unknown instruction encountered" when none
    // implements it.
    virtual std::unique_ptr<TCVNInstruction> CreateExprInstruction(bool AAsParameter = false) = 0;
    virtual std::unique_ptr<TCVNReferenceInstruction> CreateReferenceInstruction() = 0;

    // The operand in ARole; nil when the expression has none.
    virtual ICVNExprSite* GetOperandExpr(TCVNExprOperandRole ARole) = 0;
    // The value the expression has when the program is built (a literal, a class, an enumeration member); Undefined
    // for any other expression.
    virtual void GetCompileTimeValue(TCVNValue& AValue) = 0;

    // ---- Calls -----------------------------------------------------------------------------------------------------
    // The routine instruction the called name stands for; nil for an abstract method or no routine.
    virtual TCVNRoutineInstruction* GetCalledRoutine() const = 0;
    // The slot of the called method in the virtual routine tables; -1 when the name is no method.
    virtual int32_t GetCalledVirtualIndex() const = 0;
    // The written arguments of a call (a routine named with arguments or a routine value called), in order.
    virtual int32_t GetArgumentCount() const = 0;
    virtual ICVNExprSite* GetArgumentExpr(int32_t AIndex) = 0;
    // Lays out AFrame for a direct call of the routine the expression names (see TCVNCallFrame::Build).
    virtual void BuildCallFrame(TCVNCallFrame& AFrame, bool ASelf, bool AFromDeclaration) = 0;
    // The identifier of the declaration the called name stands for (for an accessor call, the property or variable it
    // was made from); empty when none.
    virtual String GetCalledName() const = 0;
    // Fills a call into native code from the external declaration the called name stands for: its module and member
    // data, and its frame (a slot per parameter, the written arguments and the defaults of the omitted ones).
    virtual void BuildExternalCall(TCVNExternalCallInstruction& AInstruction) = 0;
    // The Destroy of TObject in the program of the expression's unit; nil when there is none.
    virtual TCVNRoutineInfo* GetRootDestructor() const = 0;

protected:
    ~ICVNExprSite() = default;
};

// The operand of AExpr in ARole; "Internal error: unknown instruction encountered" when it has none.
ICVNExprSite& CVNOperandExpr(ICVNExprSite* AExpr, TCVNExprOperandRole ARole);
