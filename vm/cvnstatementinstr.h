// The run side of every statement: blocks (with and without a frame of their own), try-except and try-finally,
// break, continue and exit, case, if and on with their options, for, while, repeat, with and raise.
//
// Control flow travels through the context's FBreakSite marker: a break, continue or exit instruction leaves its own
// code site there, an option that ran its block leaves the option's site. Lists of statements stop after a child that
// left a marker; case, if and on consume option markers, loops consume break and continue, the routine consumes exit.
//
// The statement nodes of the compiler make these instructions from their parts: each constructor takes the code site
// and the instructions made for the statement's expressions and blocks, and owns them.
#pragma once

#include <vector>

#include "vm/cvnexeccontext.h"
#include "vm/cvnflatcode.h"
#include "vm/cvnintegertest.h"

class TCVNClassInfo;

// What a raise statement (and an on part that handles nothing) raises: the exception state of the context already
// describes it. Any other exception that leaves an except or finally part is a new error that replaces the
// exception being handled.
class ECVNRaiseException : public ECVNExecutionException {
public:
    using ECVNExecutionException::ECVNExecutionException;
};

// Runs its children in order, each after the debugger's step hook; stops after a child that leaves a marker. The
// statements that hold a block (routines, options, loops) run a plain block's children in place (CVNRunBody).
class TCVNBlockInstruction : public TCVNInstructions {
public:
    explicit TCVNBlockInstruction(TCVNCodeSite* ASite) : TCVNInstructions(ASite) { FKind = ikBlock; }
    void Execute(TCVNExecutionContextBase& AContext) const override;

    void RunBlock(TCVNExecutionContextBase& AContext) const
    {
        for (const TCVNInstructionPtr& child : FInstructions) {
            AContext.CheckStep(child.get());
            child->Execute(AContext);
            if (AContext.FBreakSite)
                break;
        }
    }
};

// Runs AInstruction: a plain block's statements in place, any other instruction through Execute.
inline void CVNRunBody(const TCVNInstruction& AInstruction, TCVNExecutionContextBase& AContext)
{
    if (AInstruction.FKind == TCVNInstruction::ikBlock)
        static_cast<const TCVNBlockInstruction&>(AInstruction).RunBlock(AContext);
    else
        AInstruction.Execute(AContext);
}

// A block with a frame of its own (program block, unit initialization and finalization): a new frame of
// AStackFrameSize Undefined slots is pushed and activated around the statements and popped after them. An exit
// ends the block and is cleared, as at the end of a routine. When an exception leaves the block the frame stays;
// the handler that takes the exception unwinds it.
class TCVNStackBlockInstruction : public TCVNBlockInstruction {
public:
    TCVNStackBlockInstruction(TCVNCodeSite* ASite, int32_t AStackFrameSize);
    ~TCVNStackBlockInstruction() override;
    void Execute(TCVNExecutionContextBase& AContext) const override;
    // Lowers the statements to flat code, once they are all added; Execute runs it while the block has exactly
    // those statements.
    void BuildFlatCode();

    int32_t FStackFrameSize;
    TCVNFlatCodePtr FFlatCode;
    int32_t FFlatCount = 0;
};

// The try block: its children are the statements between try and except or finally; FHandler is the except part
// or the finally part. Both catch every exception of the foundation's family except the abort exception, which
// passes untouched; before the handler runs, the exception is recorded (HandleRaise) and the frames are back where
// they stood when the try block started.
class TCVNExceptionBlockInstruction : public TCVNBlockInstruction {
public:
    TCVNExceptionBlockInstruction(TCVNCodeSite* ASite, TCVNInstructionPtr AHandler);

    TCVNInstructionPtr FHandler;
};

// try-except: a caught exception runs the except part and is then consumed (the exception object is disposed). An
// exception raised by the except part (an unmatched on part raises the caught one again) propagates instead.
class TCVNExceptBlockInstruction : public TCVNExceptionBlockInstruction {
public:
    using TCVNExceptionBlockInstruction::TCVNExceptionBlockInstruction;
    void Execute(TCVNExecutionContextBase& AContext) const override;
};

// try-finally: the finally part runs after the statements, completely and with no marker pending; then a pending
// break, continue or exit is in force again unless the finally part left one of its own, and a caught exception
// is raised again.
class TCVNFinallyBlockInstruction : public TCVNExceptionBlockInstruction {
public:
    using TCVNExceptionBlockInstruction::TCVNExceptionBlockInstruction;
    void Execute(TCVNExecutionContextBase& AContext) const override;
};

// break, continue, exit: the site (whose jump kind says which) becomes the marker.
class TCVNJumpInstruction : public TCVNInstruction {
public:
    using TCVNInstruction::TCVNInstruction;
    void Execute(TCVNExecutionContextBase& AContext) const override;
};

class TCVNBreakInstruction final : public TCVNJumpInstruction {
public:
    using TCVNJumpInstruction::TCVNJumpInstruction;
};

class TCVNContinueInstruction final : public TCVNJumpInstruction {
public:
    using TCVNJumpInstruction::TCVNJumpInstruction;
};

class TCVNExitInstruction final : public TCVNJumpInstruction {
public:
    using TCVNJumpInstruction::TCVNJumpInstruction;
};

// ---- Options --------------------------------------------------------------------------------------------------------

// The options of a case, if or on statement, in order (an else option last). Each runs after the step hook; the
// first that runs its block leaves its site as the marker and ends the loop, which then clears an option marker.
// If and else options are run in place, without the marker. The debugger stops at the options, not at the
// statement (FAllowStep False).
class TCVNOptionsInstruction : public TCVNInstructions {
public:
    explicit TCVNOptionsInstruction(TCVNCodeSite* ASite);
    void Execute(TCVNExecutionContextBase& AContext) const override;

protected:
    // Runs the options; answers whether one of them ran its block (or left a marker).
    bool RunOptions(TCVNExecutionContextBase& AContext) const;
};

class TCVNCaseInstruction final : public TCVNOptionsInstruction {
public:
    using TCVNOptionsInstruction::TCVNOptionsInstruction;
};

class TCVNIfInstruction final : public TCVNOptionsInstruction {
public:
    using TCVNOptionsInstruction::TCVNOptionsInstruction;
};

// The except part made of on options. When no option accepts the exception's class and there is no else option,
// the exception is raised again: an exception that nothing handled is never reported as handled.
class TCVNOnInstruction final : public TCVNOptionsInstruction {
public:
    using TCVNOptionsInstruction::TCVNOptionsInstruction;
    void Execute(TCVNExecutionContextBase& AContext) const override;
};

// Runs FBlock and leaves the option's site as the marker when none is pending.
class TCVNOptionInstruction : public TCVNInstruction {
public:
    TCVNOptionInstruction(TCVNCodeSite* ASite, TCVNInstructionPtr ABlock);

    TCVNInstructionPtr FBlock;

    // Runs the block (nothing when there is none) and leaves no marker of its own.
    void RunBody(TCVNExecutionContextBase& AContext) const
    {
        if (FBlock)
            CVNRunBody(*FBlock, AContext);
    }

protected:
    void RunBlock(TCVNExecutionContextBase& AContext) const;
};

// The else option of a case, if or on statement.
class TCVNElseOptionInstruction final : public TCVNOptionInstruction {
public:
    TCVNElseOptionInstruction(TCVNCodeSite* ASite, TCVNInstructionPtr ABlock)
        : TCVNOptionInstruction(ASite, std::move(ABlock))
    {
        FKind = ikElseOption;
    }
    void Execute(TCVNExecutionContextBase& AContext) const override;
};

// One case option: the selector's reference, one reference per label, the block. The labels are compared in order
// with the selector, both read as the option's type; the first equal one runs the block.
class TCVNCaseOptionInstruction : public TCVNOptionInstruction {
public:
    TCVNCaseOptionInstruction(TCVNCodeSite* ASite, TCVNReferenceInstructionPtr ACaseValueRef,
                              std::vector<TCVNReferenceInstructionPtr> AConditionValueRefs, TCVNInstructionPtr ABlock);

    TCVNReferenceInstructionPtr FCaseValueRef;
    std::vector<TCVNReferenceInstructionPtr> FConditionValueRefs;
};

// The typed case options (Integer, Double, Boolean, String, Char); defined in the unit.
template <class AComparer> class TCVNTypedCaseOptionInstruction;
struct TCVNIntegerCaseComparer;
struct TCVNDoubleCaseComparer;
struct TCVNBooleanCaseComparer;
struct TCVNStringCaseComparer;
struct TCVNCharCaseComparer;
using TCVNIntegerCaseOptionInstruction = TCVNTypedCaseOptionInstruction<TCVNIntegerCaseComparer>;
using TCVNDoubleCaseOptionInstruction = TCVNTypedCaseOptionInstruction<TCVNDoubleCaseComparer>;
using TCVNBooleanCaseOptionInstruction = TCVNTypedCaseOptionInstruction<TCVNBooleanCaseComparer>;
using TCVNStringCaseOptionInstruction = TCVNTypedCaseOptionInstruction<TCVNStringCaseComparer>;
using TCVNCharCaseOptionInstruction = TCVNTypedCaseOptionInstruction<TCVNCharCaseComparer>;

// Makes the case option of the selector's instruction value type (Integer, Double, Boolean, String or Char; the
// internal error for any other).
TCVNInstructionPtr CreateCaseOptionInstruction(uint8_t AValueType, TCVNCodeSite* ASite,
                                               TCVNReferenceInstructionPtr ACaseValueRef,
                                               std::vector<TCVNReferenceInstructionPtr> AConditionValueRefs,
                                               TCVNInstructionPtr ABlock);

// An if or else-if option: the condition read as Boolean; True runs the block. A condition computed by an Integer
// comparison of Local or Global slots is computed here, in place of that instruction's Execute.
class TCVNIfOptionInstruction final : public TCVNOptionInstruction {
public:
    TCVNIfOptionInstruction(TCVNCodeSite* ASite, TCVNReferenceInstructionPtr AConditionValueRef,
                            TCVNInstructionPtr ABlock);
    void Execute(TCVNExecutionContextBase& AContext) const override;
    // Computes and reads the condition; the option is the current instruction afterwards.
    bool Test(TCVNExecutionContextBase& AContext) const;

    TCVNReferenceInstructionPtr FConditionValueRef;

private:
    const TCVNInstruction* FTestInstruction = nullptr; // the condition's comparison when FTest describes it
    TCVNIntegerTest FTest;
};

// An on option: runs its block when its class is the current exception's class or one of its ancestors. The
// exception variable of "on E: T do" is global slot 0 itself; nothing is copied.
class TCVNOnOptionInstruction : public TCVNOptionInstruction {
public:
    TCVNOnOptionInstruction(TCVNCodeSite* ASite, TCVNClassInfo* AClassTypeDeclaration, TCVNInstructionPtr ABlock);
    void Execute(TCVNExecutionContextBase& AContext) const override;

    TCVNClassInfo* FClassTypeDeclaration; // not owned
};

class TCVNOnVariableOptionInstruction final : public TCVNOnOptionInstruction {
public:
    using TCVNOnOptionInstruction::TCVNOnOptionInstruction;
};

class TCVNOnTypeOptionInstruction final : public TCVNOnOptionInstruction {
public:
    using TCVNOnOptionInstruction::TCVNOnOptionInstruction;
};

// ---- Loops, with and raise ------------------------------------------------------------------------------------------

// for: FInitialize assigns the start value; the counter's and the limit's slots are then taken once (a computed
// limit is computed here, once; a variable limit is read again at every test). Both are read as Integers before
// each pass. A loop whose counter reaches the largest (to) or smallest (downto) Integer ends after that pass.
class TCVNForInstruction : public TCVNInstruction {
public:
    TCVNForInstruction(TCVNCodeSite* ASite, TCVNInstructionPtr AInitialize,
                       TCVNReferenceInstructionPtr ACounterValueRef, TCVNReferenceInstructionPtr AToValueRef,
                       TCVNInstructionPtr ABlock);

    TCVNInstructionPtr FInitialize;
    TCVNReferenceInstructionPtr FCounterValueRef;
    TCVNReferenceInstructionPtr FToValueRef;
    TCVNInstructionPtr FBlock;

protected:
    template <bool AUp> void Run(TCVNExecutionContextBase& AContext) const;
};

class TCVNForToInstruction final : public TCVNForInstruction {
public:
    using TCVNForInstruction::TCVNForInstruction;
    void Execute(TCVNExecutionContextBase& AContext) const override;
};

class TCVNForDownToInstruction final : public TCVNForInstruction {
public:
    using TCVNForInstruction::TCVNForInstruction;
    void Execute(TCVNExecutionContextBase& AContext) const override;
};

// while: the condition's slot is taken (and a computed condition computed) once; after each pass FConditionExpr
// brings it up to date (nil for a condition that is a variable).
class TCVNWhileInstruction final : public TCVNInstruction {
public:
    TCVNWhileInstruction(TCVNCodeSite* ASite, TCVNReferenceInstructionPtr AConditionValueRef,
                         TCVNInstructionPtr AConditionExpr, TCVNInstructionPtr ABlock);
    void Execute(TCVNExecutionContextBase& AContext) const override;

    TCVNReferenceInstructionPtr FConditionValueRef;
    TCVNInstructionPtr FConditionExpr;
    TCVNInstructionPtr FBlock;
};

// repeat: the block, then the until condition (evaluated after every pass); leaves when it reads True.
class TCVNRepeatInstruction final : public TCVNInstruction {
public:
    TCVNRepeatInstruction(TCVNCodeSite* ASite, TCVNInstructionPtr ABlock,
                          TCVNReferenceInstructionPtr AConditionValueRef);
    void Execute(TCVNExecutionContextBase& AContext) const override;

    TCVNInstructionPtr FBlock;
    TCVNReferenceInstructionPtr FConditionValueRef;
};

// with: the with value is computed into the statement's slot once, then the block runs; markers pass through.
class TCVNWithInstruction final : public TCVNInstruction {
public:
    TCVNWithInstruction(TCVNCodeSite* ASite, TCVNInstructionPtr AWithExpr, TCVNInstructionPtr ABlock);
    void Execute(TCVNExecutionContextBase& AContext) const override;

    TCVNInstructionPtr FWithExpr;
    TCVNInstructionPtr FBlock;
};

// raise E: E (an Instance value) becomes the current exception, the previous one being disposed unless it is E
// itself; bare raise (FInstanceExpr nil) raises the current exception again. Either way the exception is recorded
// at this instruction and an ECVNExecutionException with the exception's message leaves.
class TCVNRaiseInstruction final : public TCVNInstruction {
public:
    TCVNRaiseInstruction(TCVNCodeSite* ASite, TCVNReferenceInstructionPtr AInstanceExpr);
    void Execute(TCVNExecutionContextBase& AContext) const override;

    TCVNReferenceInstructionPtr FInstanceExpr;
};

// Raises the current exception again from AInstruction (a bare raise, an unmatched on part).
[[noreturn]] void RaiseCurrentException(TCVNExecutionContextBase& AContext, const TCVNInstruction* AInstruction);
