// Statement and exception-block instructions: blocks, try-except, try-finally, jumps, case, if and on options,
// loops, with and raise.
#include "vm/cvnstatementinstr.h"

#include <exception>
#include <limits>

#include "foundation/cvnthread.h"
#include "vm/cvnclassinfo.h"
#include "vm/cvnarith.h"
#include "vm/cvnexeccontext.h"

namespace {

// The pending marker's kind; jkNone for an option marker (and for no marker).
TCVNJumpKind MarkerKind(const TCVNExecutionContextBase& AContext)
{
    // No marker and an option's marker both give jkNone, so a caller that must tell them apart
    // tests FBreakSite as well.
    return AContext.FBreakSite ? AContext.FBreakSite->GetJumpKind() : jkNone;
}

// After a loop's pass: a continue marker is consumed (answers False, the loop goes on); any other marker ends it.
bool PassEndsLoop(TCVNExecutionContextBase& AContext)
{
    if (!AContext.FBreakSite)
        return false;
    // The continue marker has to go before the next pass: RunBlock stops after any child that
    // finds FBreakSite set, so the next pass would end after its first statement.
    if (MarkerKind(AContext) == jkContinue) {
        AContext.FBreakSite = nullptr;
        return false;
    }
    // The marker stays set here. EndLoop then takes a break, while an exit travels on.
    return true;
}

// After a loop: a break marker is consumed.
void EndLoop(TCVNExecutionContextBase& AContext)
{
    // An exit is left in place, so that the enclosing statement lists and loops end as well.
    if (MarkerKind(AContext) == jkBreak)
        AContext.FBreakSite = nullptr;
}

} // namespace

// ---- Blocks ---------------------------------------------------------------------------------------------------------

void TCVNBlockInstruction::Execute(TCVNExecutionContextBase& AContext) const { RunBlock(AContext); }

TCVNStackBlockInstruction::TCVNStackBlockInstruction(TCVNCodeSite* ASite, int32_t AStackFrameSize)
    : TCVNBlockInstruction(ASite), FStackFrameSize(AStackFrameSize)
{
    // With the inherited ikBlock, CVNRunBody would run the children in place and skip Execute, and
    // with it the frame they need.
    FKind = ikOther; // runs in a frame of its own
}

TCVNStackBlockInstruction::~TCVNStackBlockInstruction() = default;

void TCVNStackBlockInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    AContext.PushStackFrame(FSite, FStackFrameSize, 0);
    AContext.ActivateStackFrame();
    // The flat code stands for the statements present when it was built. If 5 were lowered and the
    // block now has 6, the counts differ and the tree runs instead, so that the sixth is not
    // skipped. A block that was never lowered takes the same way.
    if (FFlatCode && FFlatCount == Count()) [[likely]] {
        CVNRunFlatCode(*FFlatCode, AContext); // clears an exit marker itself
    } else {
        RunBlock(AContext);
        if (MarkerKind(AContext) == jkExit)
            AContext.FBreakSite = nullptr;
    }
    AContext.PopStackFrame();
}

void TCVNStackBlockInstruction::BuildFlatCode()
{
    // A null result is allowed: Execute then runs the statements through RunBlock.
    FFlatCode = CVNLowerStatements(*this);
    FFlatCount = Count();
}

// ---- Exception blocks -----------------------------------------------------------------------------------------------

namespace {

// Runs the handler of a caught exception. A new error that leaves it (not a raise statement, not the abort) replaces
// the exception being handled, whose object goes, so that the next handler records the new one.
void RunHandler(TCVNExecutionContextBase& AContext, const TCVNInstruction* AHandler)
{
    // An empty handler returns normally. The try-except then still clears the exception, and the
    // try-finally still raises it again.
    if (!AHandler)
        return;
    // Catch clauses are tried in order, so the two kinds that must pass with the exception state
    // untouched stand before the general one.
    try {
        AHandler->Execute(AContext);
    } catch (const ECVNAbortException&) {
        throw;
    } catch (const ECVNRaiseException&) {
        // RaiseCurrentException has already recorded this one in the context; clearing it here
        // would take away the exception that the next handler is to handle.
        throw;
    } catch (const Exception&) {
        AContext.ClearException();
        throw;
    }
}

} // namespace

TCVNExceptionBlockInstruction::TCVNExceptionBlockInstruction(TCVNCodeSite* ASite, TCVNInstructionPtr AHandler)
    : TCVNBlockInstruction(ASite), FHandler(std::move(AHandler))
{
    // As an ikBlock the children would be run in place by CVNRunBody, without the try around them.
    FKind = ikOther; // catches exceptions
}

void TCVNExceptBlockInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    // Taken before the first statement runs, so that the handler finds the frames of this level
    // however deep the exception started.
    const TCVNFrameState state = AContext.SaveFrameState();
    String message;
    try {
        RunBlock(AContext);
        // Also the way out for a break, continue or exit among the statements: its marker is still
        // set and the enclosing list acts on it.
        return;
    } catch (const ECVNAbortException&) {
        throw;
    } catch (const Exception& e) {
        // Copied out because the exception object may be gone once the catch clause ends, and
        // HandleRaise needs the text after that.
        message = e.Message();
    }
    // The handler runs outside the catch: a long chain of handled exceptions keeps no exception objects alive.
    AContext.HandleRaise(FSite, message, state.Depth);
    // HandleRaise comes first, while the frame state is not yet put back; the handler's slots are
    // right only after this line.
    AContext.RestoreFrameState(state);
    // The handler must start without a marker, or its block would stop after the first statement.
    AContext.FBreakSite = nullptr;
    RunHandler(AContext, FHandler.get());
    // Reached only when the handler returns, with or without a marker of its own. When it throws,
    // this is skipped and the exception state stays as RunHandler left it for the next handler.
    AContext.ClearException();
}

void TCVNFinallyBlockInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    const TCVNFrameState state = AContext.SaveFrameState();
    // Doubles as the flag for the two ways below: null means that the statements ended without an
    // exception.
    std::exception_ptr raised;
    String message;
    try {
        RunBlock(AContext);
    } catch (const ECVNAbortException&) {
        throw;
    } catch (const Exception& e) {
        raised = std::current_exception();
        message = e.Message();
    }
    if (!raised) {
        // Set aside so that the finally part runs to its end. If the statements left a break and
        // the finally part leaves nothing, the break is put back; if the finally part leaves an
        // exit, the exit wins and the break is dropped.
        TCVNCodeSite* pending = AContext.FBreakSite;
        AContext.FBreakSite = nullptr;
        // Called directly, not through RunHandler: no exception was caught here, so an error in
        // the finally part has none to replace.
        if (FHandler)
            FHandler->Execute(AContext);
        if (!AContext.FBreakSite)
            AContext.FBreakSite = pending;
        return;
    }
    AContext.HandleRaise(FSite, message, state.Depth);
    AContext.RestoreFrameState(state);
    AContext.FBreakSite = nullptr;
    // A new error in the finally part leaves from here, so the rethrow below is not reached and
    // the new error takes the place of the caught one.
    RunHandler(AContext, FHandler.get());
    // A marker cannot leave a finally part while an exception passes through it.
    AContext.FBreakSite = nullptr;
    // The exception keeps its type, so an outer RunHandler still recognizes a raise statement's
    // exception. There is no ClearException before it, because the exception is not handled yet.
    std::rethrow_exception(raised);
}

// ---- Jumps ----------------------------------------------------------------------------------------------------------

void TCVNJumpInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    AContext.FInstruction = this;
    AContext.FBreakSite = FSite;
}

// ---- Options --------------------------------------------------------------------------------------------------------

TCVNOptionsInstruction::TCVNOptionsInstruction(TCVNCodeSite* ASite) : TCVNInstructions(ASite) { FAllowStep = false; }

// Flattened: an if option's Integer test runs here without a call of its own.
[[gnu::flatten]] bool TCVNOptionsInstruction::RunOptions(TCVNExecutionContextBase& AContext) const
{
    // FBreakSite must be null on entry: a marker left over from before would make the first case
    // or on option that does not match look as if it had run.
    for (const TCVNInstructionPtr& option : FInstructions) {
        AContext.CheckStep(option.get());
        // The kind decides the casts below, so ikIfOption and ikElseOption may be set only by the
        // classes they are cast to. Case and on options go through Execute further down.
        if (option->FKind == ikIfOption || option->FKind == ikElseOption) {
            // Run here: the test, then the block; only a marker the block left (break, continue, exit) stays.
            if (option->FKind == ikIfOption && !static_cast<const TCVNIfOptionInstruction&>(*option).Test(AContext))
                continue;
            static_cast<const TCVNOptionInstruction&>(*option).RunBody(AContext);
            if (AContext.FBreakSite && MarkerKind(AContext) == jkNone)
                AContext.FBreakSite = nullptr;
            return true;
        }
        // A case or on option reports a match only through the marker. None afterwards means it
        // did not apply, and the next option is tried.
        option->Execute(AContext);
        if (AContext.FBreakSite) {
            // The option's own marker (the usual case) needs no look at the node's kind.
            if (AContext.FBreakSite == option->FSite || MarkerKind(AContext) == jkNone)
                AContext.FBreakSite = nullptr;
            // A break, continue or exit from the option's block stays set and still counts as a
            // match, so an on part does not raise the exception again.
            return true;
        }
    }
    return false;
}

// The answer is dropped: a case or if in which no option applies does nothing.
[[gnu::flatten]] void TCVNOptionsInstruction::Execute(TCVNExecutionContextBase& AContext) const { RunOptions(AContext); }

void TCVNOnInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    if (!RunOptions(AContext))
        RaiseCurrentException(AContext, this);
}

TCVNOptionInstruction::TCVNOptionInstruction(TCVNCodeSite* ASite, TCVNInstructionPtr ABlock)
    : TCVNInstruction(ASite), FBlock(std::move(ABlock))
{
}

void TCVNOptionInstruction::RunBlock(TCVNExecutionContextBase& AContext) const
{
    RunBody(AContext);
    // A jump left by the block must reach its loop or routine, so the option's site never
    // overwrites it. Either marker tells RunOptions that the option ran.
    if (!AContext.FBreakSite)
        AContext.FBreakSite = FSite;
}

void TCVNElseOptionInstruction::Execute(TCVNExecutionContextBase& AContext) const { RunBlock(AContext); }

TCVNCaseOptionInstruction::TCVNCaseOptionInstruction(TCVNCodeSite* ASite, TCVNReferenceInstructionPtr ACaseValueRef,
                                                     std::vector<TCVNReferenceInstructionPtr> AConditionValueRefs,
                                                     TCVNInstructionPtr ABlock)
    : TCVNOptionInstruction(ASite, std::move(ABlock)), FCaseValueRef(std::move(ACaseValueRef)),
      FConditionValueRefs(std::move(AConditionValueRefs))
{
}

// The label is read into a local first because C++ leaves the order of the operands of == open;
// this way the label is converted before the selector in each comparer.
struct TCVNIntegerCaseComparer {
    static bool Equal(const TCVNValue& ALabel, const TCVNValue& ASelector)
    {
        const int64_t label = ALabel.GetAsInteger();
        return label == ASelector.GetAsInteger();
    }
};

// Compares exactly, without a tolerance: a label 0.3 does not match a selector computed as 0.1 +
// 0.2, and a NaN matches no label.
struct TCVNDoubleCaseComparer {
    static bool Equal(const TCVNValue& ALabel, const TCVNValue& ASelector)
    {
        const double label = ALabel.GetAsDouble();
        return label == ASelector.GetAsDouble();
    }
};

struct TCVNBooleanCaseComparer {
    static bool Equal(const TCVNValue& ALabel, const TCVNValue& ASelector)
    {
        const bool label = ALabel.GetAsBoolean();
        return label == ASelector.GetAsBoolean();
    }
};

struct TCVNStringCaseComparer {
    static bool Equal(const TCVNValue& ALabel, const TCVNValue& ASelector)
    {
        const String label = ALabel.GetAsString();
        return label == ASelector.GetAsString();
    }
};

// Compares single UTF-16 units by number, so 'a' (97) and 'A' (65) are different labels.
struct TCVNCharCaseComparer {
    static bool Equal(const TCVNValue& ALabel, const TCVNValue& ASelector)
    {
        const char16_t label = ALabel.GetAsChar();
        return label == ASelector.GetAsChar();
    }
};

template <class AComparer> class TCVNTypedCaseOptionInstruction final : public TCVNCaseOptionInstruction {
public:
    using TCVNCaseOptionInstruction::TCVNCaseOptionInstruction;

    void Execute(TCVNExecutionContextBase& AContext) const override
    {
        // Each option evaluates the selector's reference for itself, once, however many labels it
        // has.
        TCVNValueRef selector;
        FCaseValueRef->Evaluate(AContext, selector);
        selector.Hold(); // the labels' references may run code
        for (const TCVNReferenceInstructionPtr& condition : FConditionValueRefs) {
            TCVNValueRef label;
            condition->Evaluate(AContext, label);
            // Evaluating the label may have made another instruction current; the option is
            // current again while the two values are converted and compared.
            AContext.FInstruction = this;
            if (AComparer::Equal(label.Get(), selector.Get())) {
                RunBlock(AContext);
                // Later labels are not evaluated, and the block runs once even if two labels are
                // equal. Leaving the loop without a match sets no marker.
                return;
            }
        }
    }
};

TCVNInstructionPtr CreateCaseOptionInstruction(uint8_t AValueType, TCVNCodeSite* ASite,
                                               TCVNReferenceInstructionPtr ACaseValueRef,
                                               std::vector<TCVNReferenceInstructionPtr> AConditionValueRefs,
                                               TCVNInstructionPtr ABlock)
{
    // The type is settled once, when the instruction is made, so running an option needs no test
    // of it.
    switch (AValueType) {
    case itInteger:
        return std::make_unique<TCVNIntegerCaseOptionInstruction>(ASite, std::move(ACaseValueRef),
                                                                  std::move(AConditionValueRefs), std::move(ABlock));
    case itDouble:
        return std::make_unique<TCVNDoubleCaseOptionInstruction>(ASite, std::move(ACaseValueRef),
                                                                 std::move(AConditionValueRefs), std::move(ABlock));
    case itBoolean:
        return std::make_unique<TCVNBooleanCaseOptionInstruction>(ASite, std::move(ACaseValueRef),
                                                                  std::move(AConditionValueRefs), std::move(ABlock));
    case itString:
        return std::make_unique<TCVNStringCaseOptionInstruction>(ASite, std::move(ACaseValueRef),
                                                                 std::move(AConditionValueRefs), std::move(ABlock));
    case itChar:
        return std::make_unique<TCVNCharCaseOptionInstruction>(ASite, std::move(ACaseValueRef),
                                                               std::move(AConditionValueRefs), std::move(ABlock));
    default:
        RaiseUnknownInstruction();
    }
}

TCVNIfOptionInstruction::TCVNIfOptionInstruction(TCVNCodeSite* ASite, TCVNReferenceInstructionPtr AConditionValueRef,
                                                 TCVNInstructionPtr ABlock)
    : TCVNOptionInstruction(ASite, std::move(ABlock)), FConditionValueRef(std::move(AConditionValueRef))
{
    FKind = ikIfOption;
    // The shortcut is taken only if the condition is a frame slot computed by an Integer
    // comparison that writes that very slot; with another target, Test would answer something else
    // than the slot holds. This is worked out once, so FConditionValueRef must not be replaced
    // later. FTestInstruction is a plain pointer that this option does not own.
    const TCVNReferenceInstruction* reference = FConditionValueRef.get();
    if (reference && reference->FActiveSlot >= 0 && reference->FActiveSlotExpr &&
        DescribeIntegerTest(*reference->FActiveSlotExpr, FTest) && FTest.TargetIndex == reference->FActiveSlot)
        FTestInstruction = reference->FActiveSlotExpr;
}

bool TCVNIfOptionInstruction::Test(TCVNExecutionContextBase& AContext) const
{
    if (FTestInstruction) {
        // The comparison's own steps: it becomes current, reads the left operand and then the right one as Integers,
        // and writes its Boolean temporary.
        AContext.FInstruction = FTestInstruction;
        const int64_t left = (FTest.LeftGlobal ? AContext.FGlobals : AContext.FActiveFrame)[FTest.LeftIndex].GetAsInteger();
        const int64_t right =
            (FTest.RightGlobal ? AContext.FGlobals : AContext.FActiveFrame)[FTest.RightIndex].GetAsInteger();
        bool condition;
        // The default computes less than. A further operation described by DescribeIntegerTest
        // needs a case of its own here, or it would be computed as that.
        switch (FTest.Operation) {
        case eoEQ:
            condition = left == right;
            break;
        case eoNE:
            condition = left != right;
            break;
        case eoGE:
            condition = left >= right;
            break;
        case eoGT:
            condition = left > right;
            break;
        case eoLE:
            condition = left <= right;
            break;
        default:
            condition = left < right;
            break;
        }
        // Written after both operands were read, so the target may be the same slot as an operand.
        AContext.FActiveFrame[FTest.TargetIndex].SetBoolean(condition);
        AContext.FInstruction = this;
        return condition;
    }
    const TCVNReferenceInstruction& reference = *FConditionValueRef;
    // The expression, if there is one, brings the slot up to date before it is read. FActiveFrame
    // is looked up after that, not kept from before.
    if (reference.FActiveSlot >= 0) [[likely]] {
        // A frame slot, read at once: no checked reference needed.
        if (reference.FActiveSlotExpr)
            reference.FActiveSlotExpr->Execute(AContext);
        AContext.FInstruction = this;
        return AContext.FActiveFrame[reference.FActiveSlot].GetAsBoolean();
    }
    // The general way, for a condition that is not in a slot of the active frame.
    TCVNValueRef value;
    reference.Evaluate(AContext, value);
    AContext.FInstruction = this;
    return value.Get().GetAsBoolean();
}

void TCVNIfOptionInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    if (Test(AContext))
        RunBlock(AContext);
}

TCVNOnOptionInstruction::TCVNOnOptionInstruction(TCVNCodeSite* ASite, TCVNClassInfo* AClassTypeDeclaration,
                                                 TCVNInstructionPtr ABlock)
    : TCVNOptionInstruction(ASite, std::move(ABlock)), FClassTypeDeclaration(AClassTypeDeclaration)
{
}

void TCVNOnOptionInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    // Without a match no marker is set and the next option is tried. Order matters: an option for
    // a base class takes the exceptions of its descendants too, so one for a descendant placed
    // after it is not reached.
    if (FClassTypeDeclaration && FClassTypeDeclaration->IncludesClass(AContext.GetExceptionClass()))
        RunBlock(AContext);
}

// ---- Loops ----------------------------------------------------------------------------------------------------------

TCVNForInstruction::TCVNForInstruction(TCVNCodeSite* ASite, TCVNInstructionPtr AInitialize,
                                       TCVNReferenceInstructionPtr ACounterValueRef,
                                       TCVNReferenceInstructionPtr AToValueRef, TCVNInstructionPtr ABlock)
    : TCVNInstruction(ASite), FInitialize(std::move(AInitialize)), FCounterValueRef(std::move(ACounterValueRef)),
      FToValueRef(std::move(AToValueRef)), FBlock(std::move(ABlock))
{
}

template <bool AUp> void TCVNForInstruction::Run(TCVNExecutionContextBase& AContext) const
{
    constexpr int64_t last = AUp ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    // The start value is assigned before the limit is evaluated, so a limit that uses the counter
    // sees the new value.
    FInitialize->Execute(AContext);
    TCVNValueRef counter, limit;
    FCounterValueRef->Evaluate(AContext, counter);
    // Held, like the limit, because the loop body runs code between one use of the reference and
    // the next.
    counter.Hold();
    FToValueRef->Evaluate(AContext, limit);
    limit.Hold();
    for (;;) {
        // Done before every pass, even without a block, so an empty loop reaches the check too.
        AContext.CheckRun();
        AContext.FInstruction = this;
        // Read from the slot on every pass, so an assignment in the body counts: in a loop from 1
        // to 10 whose first pass sets the counter to 9, one more pass follows, with 10.
        const int64_t value = counter.Get().GetAsInteger();
        const int64_t bound = limit.Get().GetAsInteger();
        // From 1 to 3 the passes run with 1, 2 and 3, and the counter is left at 4. From 5 to 3
        // there is no pass and the counter stays at 5.
        if (AUp ? value > bound : value < bound)
            break;
        if (FBlock)
            CVNRunBody(*FBlock, AContext);
        // Leaving here skips the step, so after a break the counter keeps the value of that pass.
        if (PassEndsLoop(AContext))
            break;
        AContext.FInstruction = this;
        TCVNValue& slot = counter.Get();
        // The pass at the last Integer was the last one: stepping on would wrap round and never end.
        bool atEnd;
        if (slot.GetType() == evtInteger) [[likely]] {
            const int64_t current = slot.GetOrdinalValue().AInteger;
            atEnd = current == last;
            slot.SetInteger(AUp ? CVNWrapAdd(current, 1) : CVNWrapSub(current, 1));
        } else {
            // Any other counter type is stepped by the value's own operators; the end is noted
            // before the step, since afterwards the old value is gone.
            atEnd = slot.GetAsInteger() == last;
            if (AUp)
                slot.Increment();
            else
                slot.Decrement();
        }
        if (atEnd)
            break;
    }
    EndLoop(AContext);
}

void TCVNForToInstruction::Execute(TCVNExecutionContextBase& AContext) const { Run<true>(AContext); }

void TCVNForDownToInstruction::Execute(TCVNExecutionContextBase& AContext) const { Run<false>(AContext); }

TCVNWhileInstruction::TCVNWhileInstruction(TCVNCodeSite* ASite, TCVNReferenceInstructionPtr AConditionValueRef,
                                           TCVNInstructionPtr AConditionExpr, TCVNInstructionPtr ABlock)
    : TCVNInstruction(ASite), FConditionValueRef(std::move(AConditionValueRef)),
      FConditionExpr(std::move(AConditionExpr)), FBlock(std::move(ABlock))
{
}

void TCVNWhileInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef condition;
    FConditionValueRef->Evaluate(AContext, condition);
    // Held because the same slot is read on every pass while the body runs in between.
    condition.Hold();
    for (;;) {
        AContext.CheckRun();
        AContext.FInstruction = this;
        if (!condition.Get().GetAsBoolean())
            break;
        if (FBlock)
            CVNRunBody(*FBlock, AContext);
        // A consumed continue goes on to the computation below; skipping that would test the value
        // from before the pass.
        if (PassEndsLoop(AContext))
            break;
        if (FConditionExpr)
            FConditionExpr->Execute(AContext);
    }
    EndLoop(AContext);
}

TCVNRepeatInstruction::TCVNRepeatInstruction(TCVNCodeSite* ASite, TCVNInstructionPtr ABlock,
                                             TCVNReferenceInstructionPtr AConditionValueRef)
    : TCVNInstruction(ASite), FBlock(std::move(ABlock)), FConditionValueRef(std::move(AConditionValueRef))
{
}

void TCVNRepeatInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    for (;;) {
        AContext.CheckRun();
        if (FBlock)
            CVNRunBody(*FBlock, AContext);
        // A consumed continue goes on to the until condition, not straight back to the block.
        if (PassEndsLoop(AContext))
            break;
        // Taken anew on each pass and read at once, so it needs no Hold, unlike the condition of a
        // while.
        TCVNValueRef condition;
        FConditionValueRef->Evaluate(AContext, condition);
        AContext.FInstruction = this;
        if (condition.Get().GetAsBoolean())
            break;
    }
    EndLoop(AContext);
}

TCVNWithInstruction::TCVNWithInstruction(TCVNCodeSite* ASite, TCVNInstructionPtr AWithExpr, TCVNInstructionPtr ABlock)
    : TCVNInstruction(ASite), FWithExpr(std::move(AWithExpr)), FBlock(std::move(ABlock))
{
}

void TCVNWithInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    if (FWithExpr)
        FWithExpr->Execute(AContext);
    if (FBlock)
        FBlock->Execute(AContext);
}

// ---- Raise ----------------------------------------------------------------------------------------------------------

TCVNRaiseInstruction::TCVNRaiseInstruction(TCVNCodeSite* ASite, TCVNReferenceInstructionPtr AInstanceExpr)
    : TCVNInstruction(ASite), FInstanceExpr(std::move(AInstanceExpr))
{
}

void TCVNRaiseInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    if (FInstanceExpr) {
        TCVNValueRef reference;
        FInstanceExpr->Evaluate(AContext, reference);
        AContext.FInstruction = this;
        // Read before the current exception goes: the value may be slot 0 itself (on E: T do raise E).
        const TCVNInstance instance = reference.Get().GetAsInstance();
        // Slot 0 holds no instance while no exception is being handled.
        const TCVNValue& current = AContext.FGlobals[0];
        // The type is tested before the value is read as an instance. A nil instance never counts
        // as the current exception, so it takes the clearing way.
        if (instance.Handle != 0 && current.GetType() == evtInstance && instance == current.GetAsInstance())
            AContext.ForgetException(); // raising the current exception again keeps it alive
        else
            AContext.ClearException();
        TCVNValue value;
        value.SetInstance(instance);
        AContext.SetExceptionInstance(value);
    }
    // A bare raise comes straight here with the exception state as it is.
    RaiseCurrentException(AContext, this);
}

void RaiseCurrentException(TCVNExecutionContextBase& AContext, const TCVNInstruction* AInstruction)
{
    AContext.FInstruction = AInstruction;
    // Passes the current depth, where the try blocks pass their saved one. The raised message is
    // read only after this call.
    AContext.HandleRaise(AInstruction->FSite, AContext.GetExceptionMessage(), AContext.FStackDepth);
    // The type tells RunHandler that the context already describes this exception, so it is not
    // cleared on the way out of a handler.
    throw ECVNRaiseException(AContext.GetRaisedMessage());
}
