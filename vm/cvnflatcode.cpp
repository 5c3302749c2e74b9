// Flat code: the lowering of a routine body into operations and the one dispatch loop that runs them.
#include "vm/cvnflatcode.h"
// The frame pushes and pops inlined into the dispatch loop are left unvectorized: gathering their separate fields
// into vectors takes more instructions than the stores it saves.
#pragma GCC optimize("no-tree-slp-vectorize")

#include <array>
#include <limits>
#include <typeinfo>
#include <vector>

#include "vm/cvnarith.h"
#include "vm/cvncallinstr.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvnroutineinstr.h"
#include "vm/cvnstatementinstr.h"

bool CVNFlatCodeEnabled = true;

namespace {

// The Integer operations of one family, in this order: computed into the target (arithmetic and bitwise), compared
// into the Boolean target, and compared as a test: the comparison, then Second current and a False result jumps (an
// if option's or a repeat's test).
#define CVN_FLAT_INTEGER_CODES(SUFFIX)                                                                                 \
    ocIntAdd##SUFFIX, ocIntSub##SUFFIX, ocIntMul##SUFFIX, ocIntDiv##SUFFIX, ocIntMod##SUFFIX, ocIntAnd##SUFFIX,        \
        ocIntOr##SUFFIX, ocIntXor##SUFFIX, ocIntShl##SUFFIX, ocIntShr##SUFFIX, ocIntEQ##SUFFIX, ocIntNE##SUFFIX,       \
        ocIntGE##SUFFIX, ocIntGT##SUFFIX, ocIntLE##SUFFIX, ocIntLT##SUFFIX, ocIntJumpEQ##SUFFIX, ocIntJumpNE##SUFFIX,  \
        ocIntJumpGE##SUFFIX, ocIntJumpGT##SUFFIX, ocIntJumpLE##SUFFIX, ocIntJumpLT##SUFFIX,
// The Integer families, one for each set of slot locations, named by the target's (L Local, G Global, P Param: an
// argument of the call being built), the left operand's (L, G) and the right operand's (L, G, or K: an Integer
// literal held in the operation): no location is chosen at run time. A test writes its Boolean only into a Local
// temporary: the tests of the Global and Param families are those of the Local family with the same operands.
#define CVN_FLAT_OPERANDS(X, TARGET)                                                                                   \
    X(TARGET, L, L) X(TARGET, L, G) X(TARGET, L, K) X(TARGET, G, L) X(TARGET, G, G) X(TARGET, G, K)
#define CVN_FLAT_FAMILIES(X) CVN_FLAT_OPERANDS(X, L) CVN_FLAT_OPERANDS(X, G) CVN_FLAT_OPERANDS(X, P)
// Integer stores by target and source location, and for steps by counter (L, G) and limit location (L, G, K).
#define CVN_FLAT_STORES(X) X(L, L) X(L, G) X(G, L) X(G, G) X(P, L) X(P, G)
#define CVN_FLAT_COUNTERS(X) X(L, L) X(L, G) X(L, K) X(G, L) X(G, G) X(G, K)

enum TOpCode : uint16_t {
    ocReturn,
    ocStep,          // the step hook of a statement or option that the following operations run
    ocStatement,     // a statement the lowering does not know: Execute, then its marker if any
    ocExpression,    // an expression instruction the lowering does not know: Execute
    ocJump,
    ocJumpMarker, // break, continue, exit: the instruction's node becomes the marker
    ocTestSlot,   // Instruction current, the slot read as Boolean: False jumps
    ocTestReference,
    ocBinary, // any described binary instruction: Apply
    ocStore,
    ocForUpTest, // Target: the counter; Right: the limit; Jump: past the loop
    ocForDownTest,
    ocCallPush,
    ocCallRun,
#define CVN_FAMILY_CODES(TARGET, LEFT, RIGHT) CVN_FLAT_INTEGER_CODES(TARGET##LEFT##RIGHT)
    CVN_FLAT_FAMILIES(CVN_FAMILY_CODES)
#undef CVN_FAMILY_CODES
#define CVN_STORE_CODES(TARGET, SOURCE) ocIntStore##TARGET##SOURCE,
    CVN_FLAT_STORES(CVN_STORE_CODES)
#undef CVN_STORE_CODES
    // The step, then the next pass's test: Jump past the loop, Jump2 the body. A literal limit is held in Left.
#define CVN_STEP_CODES(COUNTER, LIMIT) ocForUpStep##COUNTER##LIMIT, ocForDownStep##COUNTER##LIMIT,
    CVN_FLAT_COUNTERS(CVN_STEP_CODES)
#undef CVN_STEP_CODES
    // The Local store, and the Integer addition of two Local slots into a Local one, when a return follows: they
    // return themselves (the return stays for the jumps to it).
    ocIntStoreLLReturn,
    ocIntAddLLLReturn,
    // An argument's Integer addition or subtraction of a literal when the call's run follows: it goes on to it.
    ocIntAddPLKRun,
    ocIntSubPLKRun,
    ocCount
};
#undef CVN_FLAT_INTEGER_CODES

// Each family has its codes in the order of the first; the families follow each other in the order of their
// locations (target L, G, P; left L, G; right L, G, K).
constexpr int CVNFlatFamilySize = ocIntAddLLG - ocIntAddLLL;
constexpr int CVNFlatFamilyCount = 18;
constexpr int CVNFlatCompareOffset = ocIntEQLLL - ocIntAddLLL;
constexpr int CVNFlatJumpOffset = ocIntJumpEQLLL - ocIntAddLLL;
static_assert(ocIntJumpLTLLL - ocIntAddLLL + 1 == CVNFlatFamilySize);
static_assert(ocIntAddLGL - ocIntAddLLL == 3 * CVNFlatFamilySize && ocIntAddGLL - ocIntAddLLL == 6 * CVNFlatFamilySize);
static_assert(ocIntAddPGK - ocIntAddLLL == (CVNFlatFamilyCount - 1) * CVNFlatFamilySize);
static_assert(ocIntStoreGL - ocIntStoreLL == 2 && ocIntStorePL - ocIntStoreLL == 4);
static_assert(ocForUpStepGL - ocForUpStepLL == 6 && ocForDownStepLL - ocForUpStepLL == 1);

// Slot locations as the operations keep them.
enum : uint8_t { slLocal = 0, slGlobal = 1, slParam = 2 };

// One operation: 64 bytes, one cache line. Step, when set, is the statement or option whose step hook runs first
// (the hook of a statement that the operation begins).
struct alignas(64) TOp {
    TOpCode Code = ocReturn;
    uint8_t TargetLocation = slLocal;
    uint8_t LeftLocation = slLocal;
    uint8_t RightLocation = slLocal;
    TCVNInstructionType Type = itNone;
    uint8_t ExtraSteps = 0; // steps of statements before Step's, kept in the code's extra steps (monitored runs)
    bool LocalInteger = false; // a call's result: an Integer stored into a Local slot
    // The slots: indexes while the code is lowered, then byte offsets in their frames (SlotsToOffsets).
    int32_t Target = 0;
    int32_t Left = 0;
    int32_t Right = 0;
    int32_t Jump = 0;
    union {
        int32_t Handler = -1; // the marker handler in force (statement and jump operations)
        int32_t Jump2;        // a for step: the body
        int32_t Immediate;    // an Integer operation's literal right operand (K codes; Right still names its slot)
    };
    const TCVNInstruction* Step = nullptr;
    const TCVNInstruction* Instruction = nullptr;
    union {
        const TCVNInstruction* Second = nullptr; // an if option's test: the option, current after the comparison
        const TCVNReferenceInstruction* Reference;
        const TCVNCallFrame* Call;
    };
    union {
        void (*Apply)(const TCVNValue&, const TCVNValue&, TCVNValue&) = nullptr;
        void (*Store)(TCVNValue&, const TCVNValue&);
        TCVNCodeSite* Site; // a call's push: the site its frame record keeps
    };
};
static_assert(sizeof(TOp) == 64);

// Where a marker left by a statement goes: a loop takes continue (to Continue) and break (to Break); an if
// statement takes its options' own markers (to End); anything else passes to the parent, and past the root the run
// ends (an exit marker cleared).
struct THandler {
    bool Loop = false;
    int32_t Continue = 0;
    int32_t Break = 0;
    int32_t End = 0;
    int32_t Parent = -1;
};

uint8_t LocationOf(TCVNInstructionOperand AOperand)
{
    switch (AOperand) {
    case ioGlobal:
        return slGlobal;
    case ioParam:
        return slParam;
    default:
        return slLocal;
    }
}

} // namespace

class TCVNFlatCode {
public:
    std::vector<TOp> FOps;
    std::vector<THandler> FHandlers;
    // The steps an operation runs before its Step (an if statement's before its first option's): operation index
    // and instruction, in order. Only a monitored run needs them: in a normal run a step only makes its instruction
    // current, and Step's does that last.
    std::vector<std::pair<int32_t, const TCVNInstruction*>> FExtraSteps;
    int32_t FFallbacks = 0;
    // The Local slots below 64 that every path through the code writes before anything reads them, and before it
    // runs an instruction's Execute or returns (bit N: slot N). A call in a normal run need not make such a slot
    // Undefined when it pushes the frame (Result := ... on every path, for instance).
    uint64_t FWrittenFirst = 0;
};

void TCVNFlatCodeDeleter::operator()(TCVNFlatCode* ACode) const { delete ACode; }

int32_t CVNFlatCodeSize(const TCVNFlatCode& ACode) { return static_cast<int32_t>(ACode.FOps.size()); }
int32_t CVNFlatCodeFallbacks(const TCVNFlatCode& ACode) { return ACode.FFallbacks; }

bool CVNFlatCodeWritesFirst(const TCVNFlatCode& ACode, int32_t ASlot)
{
    return ASlot >= 0 && ASlot < 64 && (ACode.FWrittenFirst >> ASlot & 1) != 0;
}

// ---- Lowering -------------------------------------------------------------------------------------------------------

namespace {

class TLowering {
public:
    explicit TLowering(TCVNFlatCode& ACode) : FCode(ACode) {}

    // A body as CVNRunBody runs it: a plain block's statements each after its step hook, anything else by Execute.
    void Body(const TCVNInstruction& AInstruction)
    {
        if (AInstruction.FKind == TCVNInstruction::ikBlock) {
            Statements(static_cast<const TCVNInstructions&>(AInstruction));
            return;
        }
        if (!Lowered(AInstruction))
            Fallback(ocStatement, AInstruction);
    }

    // The statements of a list, each after its step hook, as a plain block runs them.
    void Statements(const TCVNInstructions& AStatements)
    {
        for (int32_t i = 0; i < AStatements.Count(); ++i)
            Statement(*AStatements.GetInstruction(i));
    }

    void Finish()
    {
        FlushStep();
        Emit(ocReturn, nullptr);
        // A jump to a plain return returns at once.
        for (TOp& op : FCode.FOps)
            if (op.Code == ocJump && !op.Step && OpAt(op.Jump).Code == ocReturn && !OpAt(op.Jump).Step)
                op.Code = ocReturn; // no return has a step of its own
        for (size_t i = 0; i + 1 < FCode.FOps.size(); ++i) {
            TOp& op = FCode.FOps[i];
            if (FCode.FOps[i + 1].Code == ocReturn && (op.Code == ocIntStoreLL || op.Code == ocIntAddLLL))
                op.Code = op.Code == ocIntStoreLL ? ocIntStoreLLReturn : ocIntAddLLLReturn;
            if (FCode.FOps[i + 1].Code == ocCallRun && !FCode.FOps[i + 1].Step &&
                (op.Code == ocIntAddPLK || op.Code == ocIntSubPLK))
                op.Code = op.Code == ocIntAddPLK ? ocIntAddPLKRun : ocIntSubPLKRun;
        }
    }

    int32_t FLowered = 0; // operations that do more than run an instruction

private:
    int32_t Here() const { return static_cast<int32_t>(FCode.FOps.size()); }

    // The step hook of AInstruction before the next operation: it becomes that operation's Step; a step already
    // pending stays an operation of its own.
    void StepBefore(const TCVNInstruction* AInstruction)
    {
        if (FPendingStep) {
            if (FPendingExtra.size() >= 255)
                FlushStep();
            else
                FPendingExtra.push_back(FPendingStep);
        }
        FPendingStep = AInstruction;
    }
    void FlushStep()
    {
        if (FPendingStep)
            Emit(ocStep, nullptr);
    }
    // The index of the next operation as a jump target: a pending step is not part of it.
    int32_t Label()
    {
        FlushStep();
        return Here();
    }

    TOp& Emit(TOpCode ACode, const TCVNInstruction* AInstruction)
    {
        TOp& op = FCode.FOps.emplace_back();
        op.Code = ACode;
        op.Instruction = AInstruction;
        op.Handler = FHandler;
        op.Step = FPendingStep;
        FPendingStep = nullptr;
        op.ExtraSteps = static_cast<uint8_t>(FPendingExtra.size());
        for (const TCVNInstruction* step : FPendingExtra)
            FCode.FExtraSteps.emplace_back(Here() - 1, step);
        FPendingExtra.clear();
        if (ACode != ocStep && ACode != ocStatement && ACode != ocExpression && ACode != ocReturn)
            ++FLowered;
        return op;
    }

    void Fallback(TOpCode ACode, const TCVNInstruction& AInstruction)
    {
        Emit(ACode, &AInstruction);
        ++FCode.FFallbacks;
    }

    // A statement of a block: its step hook, then the statement.
    void Statement(const TCVNInstruction& AInstruction)
    {
        StepBefore(&AInstruction);
        if (!Lowered(AInstruction))
            Fallback(ocStatement, AInstruction); // takes the pending step
    }

    // AInstruction run as its Execute runs it; False (nothing emitted) for a statement the lowering does not know.
    bool Lowered(const TCVNInstruction& AInstruction)
    {
        const std::type_info& type = typeid(AInstruction);
        if (type == typeid(TCVNBlockInstruction)) {
            Body(AInstruction);
            return true;
        }
        if (type == typeid(TCVNIfInstruction))
            return If(static_cast<const TCVNOptionsInstruction&>(AInstruction));
        if (type == typeid(TCVNForToInstruction) || type == typeid(TCVNForDownToInstruction))
            return For(static_cast<const TCVNForInstruction&>(AInstruction), type == typeid(TCVNForToInstruction));
        if (type == typeid(TCVNWhileInstruction))
            return While(static_cast<const TCVNWhileInstruction&>(AInstruction));
        if (type == typeid(TCVNRepeatInstruction))
            return Repeat(static_cast<const TCVNRepeatInstruction&>(AInstruction));
        if (type == typeid(TCVNBreakInstruction) || type == typeid(TCVNContinueInstruction) ||
            type == typeid(TCVNExitInstruction)) {
            Emit(ocJumpMarker, &AInstruction);
            return true;
        }
        return Expression(AInstruction, false);
    }

    // An instruction that computes into a slot. AFallback: one the lowering does not know runs by Execute (else
    // False, nothing emitted).
    bool Expression(const TCVNInstruction& AInstruction, bool AFallback = true)
    {
        const std::type_info& type = typeid(AInstruction);
        if (type == typeid(TCVNNonOperationInstruction) || type == typeid(TCVNStoreNonOperationInstruction))
            return true;
        TCVNFlatBinary binary;
        if (DescribeAddInstruction(AInstruction, binary) || DescribeSubInstruction(AInstruction, binary) ||
            DescribeMulInstruction(AInstruction, binary) || DescribeIntDivModInstruction(AInstruction, binary) ||
            DescribeIntegerCompareInstruction(AInstruction, binary) || DescribeAndInstruction(AInstruction, binary) ||
            DescribeOrInstruction(AInstruction, binary) || DescribeXorInstruction(AInstruction, binary) ||
            DescribeShiftInstruction(AInstruction, binary)) {
            Binary(AInstruction, binary);
            return true;
        }
        TCVNFlatStore store;
        if (DescribeStoreInstruction(AInstruction, store)) {
            TOp& op = Emit(store.Type != itInteger
                               ? ocStore
                               : static_cast<TOpCode>(ocIntStoreLL + 2 * LocationOf(store.Target.Location) +
                                                      LocationOf(store.Source.Location)),
                           &AInstruction);
            op.Type = store.Type;
            op.TargetLocation = LocationOf(store.Target.Location);
            op.Target = store.Target.Index;
            op.LeftLocation = LocationOf(store.Source.Location);
            op.Left = store.Source.Index;
            op.Store = store.Store;
            return true;
        }
        TCVNFlatCall call;
        if (DescribeCallInstruction(AInstruction, call) && call.Call->FRoutine) {
            Call(AInstruction, call);
            return true;
        }
        if (AFallback)
            Fallback(ocExpression, AInstruction);
        return AFallback;
    }

    void Operand(const TCVNFlatSlot& ASlot)
    {
        if (ASlot.Expr)
            Expression(*ASlot.Expr);
    }

    // The place of an Integer operation in its family, -1 for any other.
    static int FamilyOffset(const TCVNFlatBinary& ABinary)
    {
        if (ABinary.Type != itInteger)
            return -1;
        static constexpr TCVNExprOperation operations[] = {eoADD, eoSUB, eoMUL, eoINTDIV, eoMOD, eoAND,
                                                           eoOR,  eoXOR, eoSHL, eoSHR,    eoEQ,  eoNE,
                                                           eoGE,  eoGT,  eoLE,  eoLT};
        static_assert(std::size(operations) == CVNFlatJumpOffset);
        for (int i = 0; i < CVNFlatJumpOffset; ++i)
            if (operations[i] == ABinary.Operation)
                return i;
        return -1;
    }

    TOp& Binary(const TCVNInstruction& AInstruction, const TCVNFlatBinary& ABinary)
    {
        Operand(ABinary.Left);
        Operand(ABinary.Right);
        TOpCode code = ocBinary;
        int32_t immediate = 0;
        const int offset = FamilyOffset(ABinary);
        if (offset >= 0) {
            // The family of the three locations (an ExprLocal operand is the Local temporary it fills).
            const bool literal =
                ABinary.Right.Location == ioGlobal && IntegerLiteral(AInstruction, ABinary.Right, immediate);
            const int right = literal ? 2 : LocationOf(ABinary.Right.Location);
            const int family = 6 * LocationOf(ABinary.Target.Location) + 3 * LocationOf(ABinary.Left.Location) + right;
            code = static_cast<TOpCode>(ocIntAddLLL + family * CVNFlatFamilySize + offset);
        }
        TOp& op = Emit(code, &AInstruction);
        op.Immediate = immediate;
        op.Type = ABinary.Type;
        op.TargetLocation = LocationOf(ABinary.Target.Location);
        op.Target = ABinary.Target.Index;
        op.LeftLocation = LocationOf(ABinary.Left.Location);
        op.Left = ABinary.Left.Index;
        op.RightLocation = LocationOf(ABinary.Right.Location);
        op.Right = ABinary.Right.Index;
        op.Apply = ABinary.Apply;
        return op;
    }

    // True, with its value, when the right operand of the binary instruction AInstruction is an Integer literal
    // in the int32 range held in the global slot ASlot.
    static bool IntegerLiteral(const TCVNInstruction& AInstruction, const TCVNFlatSlot& ASlot, int32_t& AValue)
    {
        const auto* store = dynamic_cast<const TCVNStoreInstruction*>(&AInstruction);
        return store && store->FExprSite && IntegerConstant(store->FExprSite->GetOperandSite(1), ASlot, AValue);
    }

    // True, with its value, when ASite is an Integer literal in the int32 range held in the global slot ASlot.
    // Literal slots are written once, by the program's setup, with the literal's own value
    // (TCVNInitializeInstruction), so an operation may hold the value instead.
    static bool IntegerConstant(TCVNCodeSite* ASite, const TCVNFlatSlot& ASlot, int32_t& AValue)
    {
        TCVNValue value;
        if (!ASite || !ASite->GetGlobalLiteral(ASlot.Index, value))
            return false;
        if (value.GetType() != evtInteger || value.GetOrdinalValue().AInteger < std::numeric_limits<int32_t>::min() ||
            value.GetOrdinalValue().AInteger > std::numeric_limits<int32_t>::max())
            return false;
        AValue = static_cast<int32_t>(value.GetOrdinalValue().AInteger);
        return true;
    }

    void Call(const TCVNInstruction& AInstruction, const TCVNFlatCall& ACall)
    {
        TOp& push = Emit(ocCallPush, &AInstruction);
        push.Call = ACall.Call;
        push.Site = static_cast<const TCVNStoreInstruction&>(AInstruction).FExprSite;
        push.Left = ACall.Call->FClearCount == 1 ? ACall.Call->FClearSlots[0] : -1;
        for (const TCVNInstructionPtr& argument : ACall.Call->FParameters)
            Expression(*argument);
        TOp& run = Emit(ocCallRun, &AInstruction);
        run.Call = ACall.Call;
        run.Type = ACall.Type;
        run.TargetLocation = LocationOf(ACall.Target.Location);
        run.Target = ACall.Target.Index;
        run.Store = ACall.Target.Location == ioNone ? nullptr : ACall.Store;
        run.LocalInteger = run.Store && run.Type == itInteger && run.TargetLocation == slLocal;
        run.Left = ACall.Call->FResultIndex;
    }

    // The test of an if option, a while or a repeat: AInstruction current, the reference's value read as Boolean;
    // False jumps (the jump is patched by the caller: the index of the emitted operation is answered).
    int32_t Test(const TCVNReferenceInstruction* AReference, const TCVNInstruction& AInstruction)
    {
        TCVNFlatSlot slot;
        if (AReference && DescribeSlotReference(*AReference, slot))
            return SlotTest(slot, AInstruction);
        TOp& op = Emit(ocTestReference, &AInstruction);
        op.Reference = AReference;
        return Here() - 1;
    }

    // The same for a slot and the instruction that fills it first: an Integer comparison and the test are one
    // operation.
    int32_t SlotTest(const TCVNFlatSlot& ASlot, const TCVNInstruction& AInstruction)
    {
        TCVNFlatBinary compare;
        if (ASlot.Expr && ASlot.Location == ioLocal && DescribeIntegerCompareInstruction(*ASlot.Expr, compare) &&
            compare.Target.Location == ioLocal && compare.Target.Index == ASlot.Index) {
            TOp& op = Binary(*ASlot.Expr, compare);
            op.Code = static_cast<TOpCode>(op.Code + CVNFlatJumpOffset - CVNFlatCompareOffset);
            op.Second = &AInstruction;
            return Here() - 1;
        }
        Operand(ASlot);
        TOp& op = Emit(ocTestSlot, &AInstruction);
        op.LeftLocation = LocationOf(ASlot.Location);
        op.Left = ASlot.Index;
        return Here() - 1;
    }

    int32_t PushHandler(bool ALoop)
    {
        THandler handler;
        handler.Loop = ALoop;
        handler.Parent = FHandler;
        FCode.FHandlers.push_back(handler);
        FHandler = static_cast<int32_t>(FCode.FHandlers.size()) - 1;
        return FHandler;
    }
    void PopHandler(int32_t AHandler) { FHandler = FCode.FHandlers[static_cast<size_t>(AHandler)].Parent; }
    THandler& HandlerAt(int32_t AHandler) { return FCode.FHandlers[static_cast<size_t>(AHandler)]; }
    TOp& OpAt(int32_t AIndex) { return FCode.FOps[static_cast<size_t>(AIndex)]; }

    bool If(const TCVNOptionsInstruction& AInstruction)
    {
        for (int32_t i = 0; i < AInstruction.Count(); ++i) {
            const TCVNInstruction::TKind kind = AInstruction.GetInstruction(i)->FKind;
            if (kind != TCVNInstruction::ikIfOption && kind != TCVNInstruction::ikElseOption)
                return false;
        }
        const int32_t handler = PushHandler(false);
        std::vector<int32_t> ends;
        for (int32_t i = 0; i < AInstruction.Count(); ++i) {
            const auto& option = static_cast<const TCVNOptionInstruction&>(*AInstruction.GetInstruction(i));
            StepBefore(&option);
            int32_t test = -1;
            if (option.FKind == TCVNInstruction::ikIfOption)
                test = Test(static_cast<const TCVNIfOptionInstruction&>(option).FConditionValueRef.get(), option);
            if (option.FBlock)
                Body(*option.FBlock);
            if (option.FKind == TCVNInstruction::ikElseOption) {
                FlushStep(); // an else option with an empty block still runs its step hook
                break;       // the options after an else never run
            }
            if (i + 1 < AInstruction.Count()) {
                FlushStep();
                ends.push_back(Here());
                Emit(ocJump, nullptr);
            }
            OpAt(test).Jump = Label();
        }
        const int32_t end = Label();
        for (int32_t jump : ends)
            OpAt(jump).Jump = end;
        HandlerAt(handler).End = end;
        PopHandler(handler);
        return true;
    }

    bool For(const TCVNForInstruction& AInstruction, bool AUp)
    {
        TCVNFlatSlot counter, limit;
        if (!AInstruction.FCounterValueRef || !AInstruction.FToValueRef ||
            !DescribeSlotReference(*AInstruction.FCounterValueRef, counter) ||
            (counter.Location != ioLocal && counter.Location != ioGlobal) || counter.Expr ||
            !DescribeSlotReference(*AInstruction.FToValueRef, limit))
            return false;
        // The test and the step read the counter and the limit; answers the operation's index.
        const auto counterOperation = [&](TOpCode ACode) {
            TOp& op = Emit(ACode, &AInstruction);
            op.TargetLocation = LocationOf(counter.Location);
            op.Target = counter.Index;
            op.RightLocation = LocationOf(limit.Location);
            op.Right = limit.Index;
            return Here() - 1;
        };
        // The step's code for the counter's and the limit's locations; a literal limit is held in Left.
        int32_t literal = 0;
        const bool literalLimit = !limit.Expr && limit.Location == ioGlobal &&
                                  IntegerConstant(AInstruction.FToValueRef->FExprSite, limit, literal);
        const int stepCode = ocForUpStepLL + 6 * LocationOf(counter.Location) +
                             2 * (literalLimit ? 2 : LocationOf(limit.Location)) + (AUp ? 0 : 1);
        Expression(*AInstruction.FInitialize);
        Operand(limit);
        const int32_t test = counterOperation(AUp ? ocForUpTest : ocForDownTest);
        const int32_t body = Label();
        const int32_t handler = PushHandler(true);
        if (AInstruction.FBlock)
            Body(*AInstruction.FBlock);
        PopHandler(handler);
        const int32_t step = Label();
        counterOperation(static_cast<TOpCode>(stepCode));
        OpAt(step).Jump2 = body;
        OpAt(step).Left = literal;
        const int32_t end = Label();
        OpAt(test).Jump = end;
        OpAt(step).Jump = end;
        HandlerAt(handler).Continue = step;
        HandlerAt(handler).Break = end;
        return true;
    }

    bool While(const TCVNWhileInstruction& AInstruction)
    {
        TCVNFlatSlot condition;
        if (!AInstruction.FConditionValueRef || !DescribeSlotReference(*AInstruction.FConditionValueRef, condition))
            return false;
        // The condition is tested before the first pass, and after each pass again (computed anew by the
        // condition's update, when it has one), where holding jumps back to the body.
        const int32_t first = SlotTest(condition, AInstruction);
        const int32_t body = Label();
        const int32_t handler = PushHandler(true);
        if (AInstruction.FBlock)
            Body(*AInstruction.FBlock);
        PopHandler(handler);
        const int32_t next = Label();
        const int32_t again =
            SlotTest({condition.Location, condition.Index, AInstruction.FConditionExpr.get()}, AInstruction);
        Emit(ocJump, nullptr).Jump = body;
        const int32_t end = Label();
        OpAt(first).Jump = end;
        OpAt(again).Jump = end;
        HandlerAt(handler).Continue = next;
        HandlerAt(handler).Break = end;
        return true;
    }

    bool Repeat(const TCVNRepeatInstruction& AInstruction)
    {
        const int32_t top = Label();
        const int32_t handler = PushHandler(true);
        if (AInstruction.FBlock)
            Body(*AInstruction.FBlock);
        PopHandler(handler);
        const int32_t next = Label();
        // True leaves the loop; False goes round again through a jump of its own (its back edge, where the run's
        // limits are checked).
        const int32_t test = Test(AInstruction.FConditionValueRef.get(), AInstruction);
        const int32_t leave = Here();
        Emit(ocJump, nullptr);
        OpAt(test).Jump = Here();
        Emit(ocJump, nullptr).Jump = top;
        const int32_t end = Label();
        OpAt(leave).Jump = end;
        HandlerAt(handler).Continue = next;
        HandlerAt(handler).Break = end;
        return true;
    }

    TCVNFlatCode& FCode;
    int32_t FHandler = -1;
    const TCVNInstruction* FPendingStep = nullptr;
    std::vector<const TCVNInstruction*> FPendingExtra;
};

} // namespace

namespace {

// Bit N for a Local slot N below 64.
uint64_t SlotBit(uint8_t ALocation, int32_t AIndex)
{
    return ALocation == slLocal && AIndex >= 0 && AIndex < 64 ? uint64_t(1) << AIndex : 0;
}

// The Local slots an operation reads (all of them: it runs an instruction's Execute, leaves or may leave the
// routine), writes whenever it completes, and the operations that may run after it.
struct TSlotUse {
    uint64_t Reads = 0;
    uint64_t Writes = 0;
    int32_t Next[2] = {-1, -1};
};

TSlotUse SlotUse(const TOp& AOp, int32_t AIndex)
{
    TSlotUse use;
    use.Next[0] = AIndex + 1;
    const uint64_t left = SlotBit(AOp.LeftLocation, AOp.Left), right = SlotBit(AOp.RightLocation, AOp.Right);
    const uint64_t target = SlotBit(AOp.TargetLocation, AOp.Target);
    const TOpCode code = AOp.Code;
    const bool family = code >= ocIntAddLLL && code < ocIntAddLLL + CVNFlatFamilyCount * CVNFlatFamilySize;
    const bool integer =
        family || code == ocBinary || code == ocIntAddLLLReturn || code == ocIntAddPLKRun || code == ocIntSubPLKRun;
    const bool jump = family && (code - ocIntAddLLL) % CVNFlatFamilySize >= CVNFlatJumpOffset;
    if (integer) {
        use.Reads = left | right;
        if (jump)
            use.Next[1] = AOp.Jump; // a fused test writes its Boolean only when it converts
        else
            use.Writes = target;
        return use;
    }
    if (code >= ocIntStoreLL && code <= ocIntStorePG) {
        use.Reads = left;
        use.Writes = target;
        return use;
    }
    if (code >= ocForUpStepLL && code <= ocForDownStepGK) {
        use.Reads = target | right; // the counter and the limit
        use.Writes = target;
        use.Next[0] = AOp.Jump;
        use.Next[1] = AOp.Jump2;
        return use;
    }
    switch (code) {
    case ocStep:
    case ocCallPush:
        return use;
    case ocJump:
        use.Next[0] = AOp.Jump;
        return use;
    case ocTestSlot:
        use.Reads = left;
        use.Next[1] = AOp.Jump;
        return use;
    case ocStore:
    case ocIntStoreLLReturn:
        use.Reads = left;
        use.Writes = target;
        return use;
    case ocForUpTest:
    case ocForDownTest:
        use.Reads = target | right; // the counter and the limit
        use.Next[1] = AOp.Jump;
        return use;
    case ocCallRun:
        use.Writes = AOp.Store ? target : 0;
        return use;
    default: // Return, Statement, Expression, TestReference, JumpMarker
        use.Reads = ~uint64_t(0);
        use.Next[0] = -1;
        if (code == ocStatement || code == ocExpression || code == ocTestReference)
            use.Next[0] = AIndex + 1;
        if (code == ocTestReference)
            use.Next[1] = AOp.Jump;
        return use;
    }
}

// The slots every path writes before reading them (a forward analysis: a slot counts as written at an operation
// when it is written on every path from the start). The paths a marker takes from a statement are left out: a
// statement reads every slot not yet written, so only slots written on the way reach them.
uint64_t WrittenFirst(const std::vector<TOp>& AOps)
{
    const int32_t count = static_cast<int32_t>(AOps.size());
    std::vector<TSlotUse> uses;
    uses.reserve(AOps.size());
    for (int32_t i = 0; i < count; ++i)
        uses.push_back(SlotUse(AOps[static_cast<size_t>(i)], i));
    std::vector<uint64_t> written(AOps.size(), ~uint64_t(0)); // on entry; unreached operations keep every bit
    written[0] = 0;
    for (bool changed = true; changed;) {
        changed = false;
        for (int32_t i = 0; i < count; ++i) {
            const uint64_t out = written[static_cast<size_t>(i)] | uses[static_cast<size_t>(i)].Writes;
            for (int32_t next : uses[static_cast<size_t>(i)].Next) {
                if (next < 0 || next >= count)
                    continue;
                uint64_t& entry = written[static_cast<size_t>(next)];
                if ((entry & out) != entry) {
                    entry &= out;
                    changed = true;
                }
            }
        }
    }
    uint64_t result = ~uint64_t(0);
    for (int32_t i = 0; i < count; ++i)
        result &= ~(uses[static_cast<size_t>(i)].Reads & ~written[static_cast<size_t>(i)]);
    return result;
}

} // namespace

namespace {

// The operations keep their slots as byte offsets from their frames, so that running them scales no index. Left is
// no slot in a call's push (the one slot to clear, by index) and a for step (its literal limit). False when an
// offset would not fit.
bool SlotsToOffsets(std::vector<TOp>& AOps)
{
    constexpr int64_t size = sizeof(TCVNValue);
    constexpr int64_t largest = std::numeric_limits<int32_t>::max() / size;
    for (TOp& op : AOps) {
        const bool leftSlot = op.Code != ocCallPush && !(op.Code >= ocForUpStepLL && op.Code <= ocForDownStepGK);
        for (int32_t* field : {&op.Target, &op.Left, &op.Right}) {
            if (field == &op.Left && !leftSlot)
                continue;
            if (*field < -largest || *field > largest)
                return false;
            *field = static_cast<int32_t>(*field * size);
        }
    }
    return true;
}

// The flat code that ALower emits; nil when flat code is disabled or the lowering knew nothing.
template <class ALower> TCVNFlatCodePtr Lowered(ALower&& ALowerInto)
{
    if (!CVNFlatCodeEnabled)
        return nullptr;
    TCVNFlatCodePtr code(new TCVNFlatCode);
    TLowering lowering(*code);
    ALowerInto(lowering);
    lowering.Finish();
    if (lowering.FLowered == 0)
        return nullptr; // nothing to gain over the tree
    code->FWrittenFirst = WrittenFirst(code->FOps);
    if (!SlotsToOffsets(code->FOps))
        return nullptr;
    return code;
}

} // namespace

TCVNFlatCodePtr CVNLowerRoutineBody(const TCVNInstruction& ABody)
{
    return Lowered([&ABody](TLowering& ALowering) { ALowering.Body(ABody); });
}

TCVNFlatCodePtr CVNLowerStatements(const TCVNInstructions& AStatements)
{
    return Lowered([&AStatements](TLowering& ALowering) { ALowering.Statements(AStatements); });
}

// ---- Running --------------------------------------------------------------------------------------------------------

namespace {

// The step hooks of AOp in a monitored run: its extra steps in order, then its Step.
[[gnu::noinline]] void MonitoredSteps(const TCVNFlatCode& ACode, const TOp* AOp, TCVNExecutionContextBase& AContext)
{
    if (AOp->ExtraSteps) {
        const int32_t index = static_cast<int32_t>(AOp - ACode.FOps.data());
        for (const auto& [at, step] : ACode.FExtraSteps)
            if (at == index)
                AContext.CheckStep(step);
    }
    AContext.CheckStep(AOp->Step);
}

} // namespace

// A call of a routine with flat code runs in the same loop: the caller's code and call operation are kept here
// and the callee's operations run next; its return continues the caller. Deeper chains than this run in a nested
// loop of their own.
constexpr int32_t CVNFlatReturnDepth = 64;

namespace {

// A table of ocCount entries that all hold ALabel.
std::array<const void*, ocCount> SameLabels(const void* ALabel)
{
    std::array<const void*, ocCount> labels;
    labels.fill(ALabel);
    return labels;
}

} // namespace

void CVNRunFlatCode(const TCVNFlatCode& ACode, TCVNExecutionContextBase& AContext)
{
// The labels of a family's operations: its own, or (SUFFIX empty) the generic ones that choose the locations at run
// time. The tests are always those of a Local family.
#define CVN_ARITHMETIC_LABELS(SUFFIX)                                                                                  \
    &&IntAdd##SUFFIX, &&IntSub##SUFFIX, &&IntMul##SUFFIX, &&IntDiv##SUFFIX, &&IntMod##SUFFIX,
#define CVN_BITWISE_LABELS(SUFFIX)                                                                                     \
    &&IntAnd##SUFFIX, &&IntOr##SUFFIX, &&IntXor##SUFFIX, &&IntShl##SUFFIX, &&IntShr##SUFFIX,
#define CVN_COMPARE_LABELS(SUFFIX)                                                                                     \
    &&IntEQ##SUFFIX, &&IntNE##SUFFIX, &&IntGE##SUFFIX, &&IntGT##SUFFIX, &&IntLE##SUFFIX, &&IntLT##SUFFIX,
#define CVN_TEST_LABELS(SUFFIX)                                                                                        \
    &&IntJumpEQ##SUFFIX, &&IntJumpNE##SUFFIX, &&IntJumpGE##SUFFIX, &&IntJumpGT##SUFFIX, &&IntJumpLE##SUFFIX,           \
        &&IntJumpLT##SUFFIX,
#define CVN_FAMILY_LABELS(TARGET, LEFT, RIGHT) CVN_FAMILY_LABELS_##TARGET(TARGET##LEFT##RIGHT, L##LEFT##RIGHT)
#define CVN_FAMILY_LABELS_L(SUFFIX, TESTS)                                                                             \
    CVN_ARITHMETIC_LABELS(SUFFIX) CVN_BITWISE_LABELS(SUFFIX) CVN_COMPARE_LABELS(SUFFIX) CVN_TEST_LABELS(TESTS)
#define CVN_FAMILY_LABELS_G(SUFFIX, TESTS)                                                                             \
    CVN_ARITHMETIC_LABELS(SUFFIX) CVN_BITWISE_LABELS(SUFFIX) CVN_COMPARE_LABELS() CVN_TEST_LABELS(TESTS)
#define CVN_FAMILY_LABELS_P(SUFFIX, TESTS)                                                                             \
    CVN_ARITHMETIC_LABELS(SUFFIX) CVN_BITWISE_LABELS() CVN_COMPARE_LABELS() CVN_TEST_LABELS(TESTS)
#define CVN_STORE_LABELS(TARGET, SOURCE) &&IntStore##TARGET##SOURCE,
#define CVN_STEP_LABELS(COUNTER, LIMIT) &&ForUpStep##COUNTER##LIMIT, &&ForDownStep##COUNTER##LIMIT,
    // A normal run dispatches straight to each operation: an operation that makes its own instruction current
    // first needs no step of its own (in a normal run a step only makes its instruction current), and the others
    // make their Step current themselves. A monitored run goes through Monitored, which runs the step hooks first.
    static const void* const normal[] = {
        &&Return, &&Step, &&Statement, &&Expression, &&Jump, &&JumpMarker, &&TestSlot, &&TestReference, &&Binary,
        &&Store, &&ForUpTest, &&ForDownTest, &&CallPush, &&CallRun,
        CVN_FLAT_FAMILIES(CVN_FAMILY_LABELS) CVN_FLAT_STORES(CVN_STORE_LABELS) CVN_FLAT_COUNTERS(CVN_STEP_LABELS)
        &&IntStoreLLReturn, &&IntAddLLLReturn, &&IntAddPLKRun, &&IntSubPLKRun};
    static_assert(sizeof(normal) / sizeof(normal[0]) == ocCount);
#undef CVN_ARITHMETIC_LABELS
#undef CVN_BITWISE_LABELS
#undef CVN_COMPARE_LABELS
#undef CVN_TEST_LABELS
#undef CVN_FAMILY_LABELS
#undef CVN_FAMILY_LABELS_L
#undef CVN_FAMILY_LABELS_G
#undef CVN_FAMILY_LABELS_P
#undef CVN_STORE_LABELS
#undef CVN_STEP_LABELS
    static const std::array<const void*, ocCount> monitored = SameLabels(&&Monitored);

    struct TReturn {
        const TCVNFlatCode* Code;
        const TOp* Call; // the caller's CallRun operation
    };
    TReturn returns[CVNFlatReturnDepth];
    int32_t depth = 0;
    uint64_t pendingFlat = 0;

    const TCVNFlatCode* code = &ACode;
    const TOp* ops = code->FOps.data();
    const TOp* op = ops;
    TCVNValue* frame = AContext.FActiveFrame;
    TCVNValue* globals = AContext.FGlobals;
    const void* const* labels = AContext.FMode == emNormal ? normal : monitored.data();

// The slot at the byte offset OFFSET in the frame at LOCATION, or in the active frame (L), the globals (G; K for a
// literal's slot) or the frame being built (P).
#define CVN_SLOT(LOCATION, OFFSET)                                                                                     \
    CVN_AT((LOCATION) == slLocal ? frame : (LOCATION) == slGlobal ? globals : AContext.FCurrentFrame, OFFSET)
#define CVN_AT(BASE, OFFSET) (*reinterpret_cast<TCVNValue*>(reinterpret_cast<char*>(BASE) + (OFFSET)))
#define CVN_AT_L(OFFSET) CVN_AT(frame, OFFSET)
#define CVN_AT_G(OFFSET) CVN_AT(globals, OFFSET)
#define CVN_AT_K(OFFSET) CVN_AT(globals, OFFSET)
#define CVN_AT_P(OFFSET) CVN_AT(AContext.FCurrentFrame, OFFSET)
#define CVN_DISPATCH() goto* labels[op->Code]
// The Step of an operation that does not make its own instruction current first (a normal run; a monitored one
// made it current in its step hook already).
#define CVN_OWN_STEP()                                                                                                 \
    do {                                                                                                               \
        if (op->Step)                                                                                                  \
            AContext.FInstruction = op->Step;                                                                          \
    } while (0)
#define CVN_NEXT()                                                                                                     \
    do {                                                                                                               \
        ++op;                                                                                                          \
        CVN_DISPATCH();                                                                                                \
    } while (0)
#define CVN_JUMP(TARGET)                                                                                               \
    do {                                                                                                               \
        op = ops + (TARGET);                                                                                           \
        CVN_DISPATCH();                                                                                                \
    } while (0)
// After running an instruction: the frame pointers as it left them (a call pops back to the same frames), and the
// mode, which native code may have changed.
#define CVN_RELOAD()                                                                                                   \
    do {                                                                                                               \
        frame = AContext.FActiveFrame;                                                                                 \
        globals = AContext.FGlobals;                                                                                   \
        labels = AContext.FMode == emNormal ? normal : monitored.data();                                               \
    } while (0)

    CVN_DISPATCH();

Monitored:
    if (op->Step)
        MonitoredSteps(*code, op, AContext);
    goto* normal[op->Code];

Return:
    if (depth == 0)
        return;
    --depth;
    code = returns[depth].Code;
    ops = code->FOps.data();
    op = returns[depth].Call;
    goto CallDone;

Step:
    AContext.FInstruction = op->Step;
    CVN_NEXT();

Statement:
    CVN_OWN_STEP();
    op->Instruction->Execute(AContext);
    CVN_RELOAD();
    if (AContext.FBreakSite)
        goto Marker;
    CVN_NEXT();

Expression:
    CVN_OWN_STEP();
    op->Instruction->Execute(AContext);
    CVN_RELOAD();
    CVN_NEXT();

Jump:
    // The back edges of while and repeat loops are jumps: the run's limits are checked at each.
    CVN_OWN_STEP();
    AContext.CheckRun();
    CVN_JUMP(op->Jump);

JumpMarker:
    AContext.FInstruction = op->Instruction;
    AContext.FBreakSite = op->Instruction->FSite;
    goto Marker;

TestSlot:
    AContext.FInstruction = op->Instruction;
    if (!CVN_SLOT(op->LeftLocation, op->Left).GetAsBoolean())
        CVN_JUMP(op->Jump);
    CVN_NEXT();

TestReference: {
    CVN_OWN_STEP();
    bool condition;
    {
        TCVNValueRef value;
        op->Reference->Evaluate(AContext, value);
        AContext.FInstruction = op->Instruction;
        condition = value.Get().GetAsBoolean();
    }
    CVN_RELOAD();
    if (!condition)
        CVN_JUMP(op->Jump);
    CVN_NEXT();
}

// A described binary operation, and the way of the Integer operations below when an operand is no Integer (or a
// divisor is 0): the family's own operation converts, computes or raises.
Binary:
    AContext.FInstruction = op->Instruction;
    op->Apply(CVN_SLOT(op->LeftLocation, op->Left), CVN_SLOT(op->RightLocation, op->Right),
              CVN_SLOT(op->TargetLocation, op->Target));
    CVN_NEXT();

// The same for an Integer test: its Boolean temporary (a Local slot) written, then the option current and a False
// result jumps.
IntegerTestApply: {
    TCVNValue& target = CVN_AT_L(op->Target);
    AContext.FInstruction = op->Instruction;
    op->Apply(CVN_SLOT(op->LeftLocation, op->Left), CVN_SLOT(op->RightLocation, op->Right), target);
    AContext.FInstruction = op->Second;
    if (!target.GetAsBoolean())
        CVN_JUMP(op->Jump);
    CVN_NEXT();
}

// The right operand's type test and value: a literal is an Integer held in the operation.
#define CVN_RIGHT_INTEGER_L(SLOT) ((SLOT).GetType() == evtInteger)
#define CVN_RIGHT_INTEGER_G(SLOT) ((SLOT).GetType() == evtInteger)
#define CVN_RIGHT_INTEGER_K(SLOT) true
#define CVN_RIGHT_VALUE_L(SLOT) (SLOT).GetOrdinalValue().AInteger
#define CVN_RIGHT_VALUE_G(SLOT) (SLOT).GetOrdinalValue().AInteger
#define CVN_RIGHT_VALUE_K(SLOT) static_cast<int64_t>(op->Immediate)

// Both operands Integers: computed here; anything else (conversions, errors) by the family's own operation (Binary).
// LEFT, RIGHT and TARGET give the slots, RIGHT_INTEGER and RIGHT_VALUE (applied to RIGHT) whether the right operand
// is an Integer and its value.
#define CVN_INTEGER_OPERATION(LABEL, LEFT, RIGHT, TARGET, COMPUTE, RIGHT_INTEGER, RIGHT_VALUE)                         \
    LABEL : {                                                                                                          \
        const TCVNValue& leftSlot = LEFT;                                                                              \
        AContext.FInstruction = op->Instruction;                                                                       \
        if (leftSlot.GetType() == evtInteger && RIGHT_INTEGER(RIGHT)) [[likely]] {                                     \
            const int64_t left = leftSlot.GetOrdinalValue().AInteger;                                                  \
            const int64_t right = RIGHT_VALUE(RIGHT);                                                                  \
            COMPUTE(TARGET)                                                                                            \
        }                                                                                                              \
        goto Binary;                                                                                                   \
    }
#define CVN_INTEGER_RESULT(TARGET, EXPRESSION)                                                                         \
    TARGET.SetInteger(EXPRESSION);                                                                                     \
    CVN_NEXT();
#define CVN_INTEGER_COMPARE(TARGET, EXPRESSION)                                                                        \
    TARGET.SetBoolean(EXPRESSION);                                                                                     \
    CVN_NEXT();
#define CVN_COMPUTE_ADD(TARGET) CVN_INTEGER_RESULT(TARGET, CVNWrapAdd(left, right))
#define CVN_COMPUTE_SUB(TARGET) CVN_INTEGER_RESULT(TARGET, CVNWrapSub(left, right))
#define CVN_COMPUTE_MUL(TARGET) CVN_INTEGER_RESULT(TARGET, CVNWrapMul(left, right))
#define CVN_COMPUTE_DIV(TARGET)                                                                                        \
    if (right != 0) [[likely]] {                                                                                       \
        CVN_INTEGER_RESULT(TARGET, CVNIntegerQuotient(left, right))                                                    \
    }
#define CVN_COMPUTE_MOD(TARGET)                                                                                        \
    if (right != 0) [[likely]] {                                                                                       \
        CVN_INTEGER_RESULT(TARGET, CVNIntegerRemainder(left, right))                                                   \
    }
#define CVN_COMPUTE_AND(TARGET) CVN_INTEGER_RESULT(TARGET, CVNBitAnd(left, right))
#define CVN_COMPUTE_OR(TARGET) CVN_INTEGER_RESULT(TARGET, CVNBitOr(left, right))
#define CVN_COMPUTE_XOR(TARGET) CVN_INTEGER_RESULT(TARGET, CVNBitXor(left, right))
#define CVN_COMPUTE_SHL(TARGET) CVN_INTEGER_RESULT(TARGET, CVNShiftLeft(left, right))
#define CVN_COMPUTE_SHR(TARGET) CVN_INTEGER_RESULT(TARGET, CVNShiftRight(left, right))
#define CVN_COMPUTE_EQ(TARGET) CVN_INTEGER_COMPARE(TARGET, left == right)
#define CVN_COMPUTE_NE(TARGET) CVN_INTEGER_COMPARE(TARGET, left != right)
#define CVN_COMPUTE_GE(TARGET) CVN_INTEGER_COMPARE(TARGET, left >= right)
#define CVN_COMPUTE_GT(TARGET) CVN_INTEGER_COMPARE(TARGET, left > right)
#define CVN_COMPUTE_LE(TARGET) CVN_INTEGER_COMPARE(TARGET, left <= right)
#define CVN_COMPUTE_LT(TARGET) CVN_INTEGER_COMPARE(TARGET, left < right)

// An Integer test: the comparison's steps, then the option current; False jumps past its block. Its Boolean
// temporary is a Local slot, written only when the family's own operation converts.
#define CVN_INTEGER_TEST(LABEL, LEFT, RIGHT, COMPARISON, RIGHT_INTEGER, RIGHT_VALUE)                                   \
    LABEL : {                                                                                                          \
        const TCVNValue& leftSlot = LEFT;                                                                              \
        if (leftSlot.GetType() != evtInteger || !RIGHT_INTEGER(RIGHT)) [[unlikely]]                                    \
            goto IntegerTestApply;                                                                                     \
        const int64_t left = leftSlot.GetOrdinalValue().AInteger;                                                      \
        const int64_t right = RIGHT_VALUE(RIGHT);                                                                      \
        AContext.FInstruction = op->Second;                                                                            \
        if (!(COMPARISON))                                                                                             \
            CVN_JUMP(op->Jump);                                                                                        \
        CVN_NEXT();                                                                                                    \
    }

// The operations of the family TARGET LEFT RIGHT: every operation of a Local family, the arithmetic and bitwise
// ones of a Global family, the arithmetic ones of a Param family (an argument). The others are rarer: they run the
// generic operations below, which choose the locations at run time.
#define CVN_FAMILY_OPERATIONS(TARGET, LEFT, RIGHT)                                                                     \
    CVN_FAMILY_OPERATIONS_##TARGET(TARGET##LEFT##RIGHT, CVN_AT_##LEFT(op->Left), CVN_AT_##RIGHT(op->Right),            \
                                   CVN_AT_##TARGET(op->Target), CVN_RIGHT_INTEGER_##RIGHT, CVN_RIGHT_VALUE_##RIGHT)    \
    CVN_FAMILY_TESTS_##TARGET(LEFT, RIGHT)
#define CVN_FAMILY_OPERATIONS_L(...) CVN_ARITHMETIC(__VA_ARGS__) CVN_BITWISE(__VA_ARGS__) CVN_COMPARISONS(__VA_ARGS__)
#define CVN_FAMILY_OPERATIONS_G(...) CVN_ARITHMETIC(__VA_ARGS__) CVN_BITWISE(__VA_ARGS__)
#define CVN_FAMILY_OPERATIONS_P(...) CVN_ARITHMETIC(__VA_ARGS__)
#define CVN_ARITHMETIC(SUFFIX, LEFT, RIGHT, TARGET, RI, RV)                                                            \
    CVN_INTEGER_OPERATION(IntAdd##SUFFIX, LEFT, RIGHT, TARGET, CVN_COMPUTE_ADD, RI, RV)                                \
    CVN_INTEGER_OPERATION(IntSub##SUFFIX, LEFT, RIGHT, TARGET, CVN_COMPUTE_SUB, RI, RV)                                \
    CVN_INTEGER_OPERATION(IntMul##SUFFIX, LEFT, RIGHT, TARGET, CVN_COMPUTE_MUL, RI, RV)                                \
    CVN_INTEGER_OPERATION(IntDiv##SUFFIX, LEFT, RIGHT, TARGET, CVN_COMPUTE_DIV, RI, RV)                                \
    CVN_INTEGER_OPERATION(IntMod##SUFFIX, LEFT, RIGHT, TARGET, CVN_COMPUTE_MOD, RI, RV)
#define CVN_BITWISE(SUFFIX, LEFT, RIGHT, TARGET, RI, RV)                                                               \
    CVN_INTEGER_OPERATION(IntAnd##SUFFIX, LEFT, RIGHT, TARGET, CVN_COMPUTE_AND, RI, RV)                                \
    CVN_INTEGER_OPERATION(IntOr##SUFFIX, LEFT, RIGHT, TARGET, CVN_COMPUTE_OR, RI, RV)                                  \
    CVN_INTEGER_OPERATION(IntXor##SUFFIX, LEFT, RIGHT, TARGET, CVN_COMPUTE_XOR, RI, RV)                                \
    CVN_INTEGER_OPERATION(IntShl##SUFFIX, LEFT, RIGHT, TARGET, CVN_COMPUTE_SHL, RI, RV)                                \
    CVN_INTEGER_OPERATION(IntShr##SUFFIX, LEFT, RIGHT, TARGET, CVN_COMPUTE_SHR, RI, RV)
#define CVN_COMPARISONS(SUFFIX, LEFT, RIGHT, TARGET, RI, RV)                                                           \
    CVN_INTEGER_OPERATION(IntEQ##SUFFIX, LEFT, RIGHT, TARGET, CVN_COMPUTE_EQ, RI, RV)                                  \
    CVN_INTEGER_OPERATION(IntNE##SUFFIX, LEFT, RIGHT, TARGET, CVN_COMPUTE_NE, RI, RV)                                  \
    CVN_INTEGER_OPERATION(IntGE##SUFFIX, LEFT, RIGHT, TARGET, CVN_COMPUTE_GE, RI, RV)                                  \
    CVN_INTEGER_OPERATION(IntGT##SUFFIX, LEFT, RIGHT, TARGET, CVN_COMPUTE_GT, RI, RV)                                  \
    CVN_INTEGER_OPERATION(IntLE##SUFFIX, LEFT, RIGHT, TARGET, CVN_COMPUTE_LE, RI, RV)                                  \
    CVN_INTEGER_OPERATION(IntLT##SUFFIX, LEFT, RIGHT, TARGET, CVN_COMPUTE_LT, RI, RV)
#define CVN_FAMILY_TESTS_G(LEFT, RIGHT)
#define CVN_FAMILY_TESTS_P(LEFT, RIGHT)
#define CVN_FAMILY_TESTS_L(LEFT, RIGHT)                                                                                \
    CVN_FAMILY_TESTS_OF(L##LEFT##RIGHT, CVN_AT_##LEFT(op->Left), CVN_AT_##RIGHT(op->Right), CVN_RIGHT_INTEGER_##RIGHT, \
                        CVN_RIGHT_VALUE_##RIGHT)
#define CVN_FAMILY_TESTS_OF(SUFFIX, LEFT, RIGHT, RI, RV)                                                               \
    CVN_INTEGER_TEST(IntJumpEQ##SUFFIX, LEFT, RIGHT, left == right, RI, RV)                                            \
    CVN_INTEGER_TEST(IntJumpNE##SUFFIX, LEFT, RIGHT, left != right, RI, RV)                                            \
    CVN_INTEGER_TEST(IntJumpGE##SUFFIX, LEFT, RIGHT, left >= right, RI, RV)                                            \
    CVN_INTEGER_TEST(IntJumpGT##SUFFIX, LEFT, RIGHT, left > right, RI, RV)                                             \
    CVN_INTEGER_TEST(IntJumpLE##SUFFIX, LEFT, RIGHT, left <= right, RI, RV)                                            \
    CVN_INTEGER_TEST(IntJumpLT##SUFFIX, LEFT, RIGHT, left < right, RI, RV)
// The arguments of the generic operations (no suffix; the slots chosen at run time).
#define CVN_GENERIC_SLOTS                                                                                              \
    (, CVN_SLOT(op->LeftLocation, op->Left), CVN_SLOT(op->RightLocation, op->Right),                                   \
     CVN_SLOT(op->TargetLocation, op->Target), CVN_RIGHT_INTEGER_L, CVN_RIGHT_VALUE_L)
#define CVN_EXPAND(X) X

    CVN_FLAT_FAMILIES(CVN_FAMILY_OPERATIONS)
    CVN_EXPAND(CVN_BITWISE CVN_GENERIC_SLOTS)
    CVN_EXPAND(CVN_COMPARISONS CVN_GENERIC_SLOTS)

Store:
    AContext.FInstruction = op->Instruction;
    op->Store(CVN_SLOT(op->TargetLocation, op->Target), CVN_SLOT(op->LeftLocation, op->Left));
    CVN_NEXT();

// An Integer store: an Integer source is written here, anything else by the store's own operation (Store).
#define CVN_STORE_OPERATION(TARGET, SOURCE)                                                                            \
    IntStore##TARGET##SOURCE : {                                                                                       \
        const TCVNValue& source = CVN_AT_##SOURCE(op->Left);                                                           \
        if (source.GetType() != evtInteger) [[unlikely]]                                                               \
            goto Store;                                                                                                \
        AContext.FInstruction = op->Instruction;                                                                       \
        CVN_AT_##TARGET(op->Target).SetInteger(source.GetOrdinalValue().AInteger);                                     \
        CVN_NEXT();                                                                                                    \
    }
    CVN_FLAT_STORES(CVN_STORE_OPERATION)
#undef CVN_STORE_OPERATION

IntStoreLLReturn: {
    const TCVNValue& source = CVN_AT_L(op->Left);
    AContext.FInstruction = op->Instruction;
    TCVNValue& target = CVN_AT_L(op->Target);
    if (source.GetType() == evtInteger) [[likely]]
        target.SetInteger(source.GetOrdinalValue().AInteger);
    else
        op->Store(target, source);
    goto Return;
}

// The run's operation makes its own instruction current first: the argument need not on its Integer path.
#define CVN_INTEGER_ARGUMENT_RUN(LABEL, STEP)                                                                          \
    LABEL : {                                                                                                          \
        const TCVNValue& leftSlot = CVN_AT_L(op->Left);                                                                \
        TCVNValue& target = CVN_AT_P(op->Target);                                                                      \
        if (leftSlot.GetType() == evtInteger) [[likely]] {                                                             \
            target.SetInteger(STEP(leftSlot.GetOrdinalValue().AInteger, static_cast<int64_t>(op->Immediate)));         \
        } else {                                                                                                       \
            AContext.FInstruction = op->Instruction;                                                                   \
            op->Apply(leftSlot, CVN_AT_G(op->Right), target);                                                          \
        }                                                                                                              \
        ++op;                                                                                                          \
        goto CallRun;                                                                                                  \
    }
    CVN_INTEGER_ARGUMENT_RUN(IntAddPLKRun, CVNWrapAdd)
    CVN_INTEGER_ARGUMENT_RUN(IntSubPLKRun, CVNWrapSub)
#undef CVN_INTEGER_ARGUMENT_RUN

IntAddLLLReturn: {
    const TCVNValue& leftSlot = CVN_AT_L(op->Left);
    const TCVNValue& rightSlot = CVN_AT_L(op->Right);
    AContext.FInstruction = op->Instruction;
    if (leftSlot.GetType() == evtInteger && rightSlot.GetType() == evtInteger) [[likely]]
        CVN_AT_L(op->Target).SetInteger(
            CVNWrapAdd(leftSlot.GetOrdinalValue().AInteger, rightSlot.GetOrdinalValue().AInteger));
    else
        op->Apply(leftSlot, rightSlot, CVN_AT_L(op->Target));
    goto Return;
}

// for: the counter and the limit read as Integers before each pass; a counter at the last Integer ends the loop
// after its pass instead of wrapping round.
#define CVN_FOR_TEST(LABEL, BEYOND)                                                                                    \
    LABEL : {                                                                                                          \
        AContext.FInstruction = op->Instruction;                                                                       \
        const int64_t value = CVN_SLOT(op->TargetLocation, op->Target).GetAsInteger();                                 \
        const int64_t bound = CVN_SLOT(op->RightLocation, op->Right).GetAsInteger();                                   \
        if (BEYOND)                                                                                                    \
            CVN_JUMP(op->Jump);                                                                                        \
        CVN_NEXT();                                                                                                    \
    }
// COUNTER and LIMIT: the slots; LIMIT_INTEGER and LIMIT_VALUE (applied to LIMIT): whether the limit is an Integer
// and its value, read after the step (the limit may be the counter). Any other counter or limit goes to SLOW.
#define CVN_FOR_STEP(LABEL, COUNTER, LIMIT, LIMIT_INTEGER, LIMIT_VALUE, LAST, STEP, SLOW, BEYOND)                      \
    LABEL : {                                                                                                          \
        AContext.FInstruction = op->Instruction;                                                                       \
        AContext.CheckRun();                                                                                           \
        TCVNValue& slot = COUNTER;                                                                                     \
        if (slot.GetType() != evtInteger || !LIMIT_INTEGER(LIMIT)) [[unlikely]]                                        \
            goto SLOW;                                                                                                 \
        const int64_t current = slot.GetOrdinalValue().AInteger;                                                       \
        const int64_t value = STEP(current, 1);                                                                        \
        slot.SetInteger(value);                                                                                        \
        const int64_t bound = LIMIT_VALUE(LIMIT);                                                                      \
        if (current == (LAST) || (BEYOND))                                                                             \
            CVN_JUMP(op->Jump);                                                                                        \
        CVN_JUMP(op->Jump2);                                                                                           \
    }
// The step of a counter or a limit that is no Integer (converted, or the conversion error).
#define CVN_FOR_SLOW_STEP(LABEL, LAST, STEP, SLOW_STEP, BEYOND)                                                        \
    LABEL : {                                                                                                          \
        TCVNValue& slot = CVN_SLOT(op->TargetLocation, op->Target);                                                    \
        const TCVNValue& limit = CVN_SLOT(op->RightLocation, op->Right);                                               \
        bool atEnd;                                                                                                    \
        if (slot.GetType() == evtInteger) {                                                                            \
            const int64_t current = slot.GetOrdinalValue().AInteger;                                                   \
            atEnd = current == (LAST);                                                                                 \
            slot.SetInteger(STEP(current, 1));                                                                         \
        } else {                                                                                                       \
            atEnd = slot.GetAsInteger() == (LAST);                                                                     \
            slot.SLOW_STEP();                                                                                          \
        }                                                                                                              \
        if (atEnd)                                                                                                     \
            CVN_JUMP(op->Jump);                                                                                        \
        const int64_t value = slot.GetAsInteger();                                                                     \
        const int64_t bound = limit.GetAsInteger();                                                                    \
        if (BEYOND)                                                                                                    \
            CVN_JUMP(op->Jump);                                                                                        \
        CVN_JUMP(op->Jump2);                                                                                           \
    }
#define CVN_LIMIT_INTEGER_L(SLOT) ((SLOT).GetType() == evtInteger)
#define CVN_LIMIT_INTEGER_G(SLOT) ((SLOT).GetType() == evtInteger)
#define CVN_LIMIT_INTEGER_K(SLOT) true
#define CVN_LIMIT_VALUE_L(SLOT) (SLOT).GetOrdinalValue().AInteger
#define CVN_LIMIT_VALUE_G(SLOT) (SLOT).GetOrdinalValue().AInteger
#define CVN_LIMIT_VALUE_K(SLOT) static_cast<int64_t>(op->Left)
#define CVN_STEP_OPERATIONS(COUNTER, LIMIT)                                                                            \
    CVN_FOR_STEP(ForUpStep##COUNTER##LIMIT, CVN_AT_##COUNTER(op->Target), CVN_AT_##LIMIT(op->Right),                   \
                 CVN_LIMIT_INTEGER_##LIMIT, CVN_LIMIT_VALUE_##LIMIT, std::numeric_limits<int64_t>::max(),              \
                 CVNWrapAdd, ForUpSlowStep, value > bound)                                                             \
    CVN_FOR_STEP(ForDownStep##COUNTER##LIMIT, CVN_AT_##COUNTER(op->Target), CVN_AT_##LIMIT(op->Right),                 \
                 CVN_LIMIT_INTEGER_##LIMIT, CVN_LIMIT_VALUE_##LIMIT, std::numeric_limits<int64_t>::min(),              \
                 CVNWrapSub, ForDownSlowStep, value < bound)

    CVN_FOR_TEST(ForUpTest, value > bound)
    CVN_FOR_TEST(ForDownTest, value < bound)
    CVN_FLAT_COUNTERS(CVN_STEP_OPERATIONS)
    CVN_FOR_SLOW_STEP(ForUpSlowStep, std::numeric_limits<int64_t>::max(), CVNWrapAdd, Increment, value > bound)
    CVN_FOR_SLOW_STEP(ForDownSlowStep, std::numeric_limits<int64_t>::min(), CVNWrapSub, Decrement, value < bound)

CallPush: {
    CVN_OWN_STEP();
    const TCVNCallFrame& call = *op->Call;
    const TCVNRoutineInstruction& routine = *call.FRoutine;
    // Whether the routine runs its flat code in this loop; CallRun takes it back from the bits of the calls pushed
    // and not yet run (the calls in the arguments in between take theirs in order). Past 64 nested pushes a run
    // finds 0 and takes the routine's Execute, which runs the same code.
    const bool flat =
        routine.FFlatCode && routine.FFlatBlock == routine.FBlock.get() && !routine.FVariableDefaultValues;
    pendingFlat = pendingFlat << 1 | static_cast<uint64_t>(flat);
    // Left: the one slot the routine lists to clear (a function's result, mostly), else -1. It stays as it is when
    // the callee's flat code writes it before anything reads it.
    if (op->Left >= 0 && flat && labels == normal) {
        AContext.PushStackFrame(op->Site, call.FStackFrameSize, call.FClearSlots,
                                routine.FFlatWritesClearSlot ? 0 : 1);
    } else {
        call.Push(AContext, op->Site);
    }
    CVN_NEXT();
}

CallRun: {
    // RunAndPop: a routine with flat code and nothing else to do first runs its code next in this loop.
    const TCVNRoutineInstruction& routine = *op->Call->FRoutine;
    AContext.FInstruction = op->Instruction;
    AContext.ActivateStackFrame();
    const bool flat = (pendingFlat & 1) != 0;
    pendingFlat >>= 1;
    if (flat) {
        if (depth < CVNFlatReturnDepth) [[likely]] {
            returns[depth++] = {code, op};
            code = routine.FFlatCode.get();
            ops = code->FOps.data();
            op = ops;
            frame = AContext.FActiveFrame;
            CVN_DISPATCH();
        }
        CVNRunFlatCode(*routine.FFlatCode, AContext);
    } else {
        routine.Execute(AContext);
    }
    CVN_RELOAD(); // the mode, which native code may have changed
}
CallDone: {
    // The routine of the CallRun operation op returned: its frame (the current one) is popped and its result
    // stored. Flat code run in this loop changed neither the globals nor the mode (its instructions reloaded them).
    const TCVNValue& result = CVN_AT_P(op->Left); // Left: the callee's result slot
    AContext.PopStackFrame();
    frame = AContext.FActiveFrame;
    if (op->LocalInteger && result.GetType() == evtInteger) [[likely]]
        CVN_AT_L(op->Target).SetInteger(result.GetOrdinalValue().AInteger);
    else if (op->Store)
        op->Store(CVN_SLOT(op->TargetLocation, op->Target), result);
    CVN_NEXT();
}

Marker: {
    // A statement left a marker: the loop or if statement around it takes it, or it leaves the body.
    const TCVNJumpKind kind = AContext.FBreakSite->GetJumpKind();
    for (int32_t index = op->Handler; index >= 0;) {
        const THandler& handler = code->FHandlers[static_cast<size_t>(index)];
        if (handler.Loop) {
            if (kind == jkContinue) {
                AContext.FBreakSite = nullptr;
                CVN_JUMP(handler.Continue);
            }
            if (kind == jkBreak) {
                AContext.FBreakSite = nullptr;
                CVN_JUMP(handler.Break);
            }
        } else if (kind == jkNone) {
            AContext.FBreakSite = nullptr;
            CVN_JUMP(handler.End);
        }
        index = handler.Parent;
    }
    if (kind == jkExit)
        AContext.FBreakSite = nullptr;
    goto Return;
}

#undef CVN_SLOT
#undef CVN_AT
#undef CVN_DISPATCH
#undef CVN_OWN_STEP
#undef CVN_NEXT
#undef CVN_JUMP
#undef CVN_RELOAD
#undef CVN_AT_L
#undef CVN_AT_G
#undef CVN_AT_K
#undef CVN_AT_P
#undef CVN_RIGHT_INTEGER_L
#undef CVN_RIGHT_INTEGER_G
#undef CVN_RIGHT_INTEGER_K
#undef CVN_RIGHT_VALUE_L
#undef CVN_RIGHT_VALUE_G
#undef CVN_RIGHT_VALUE_K
#undef CVN_INTEGER_OPERATION
#undef CVN_INTEGER_RESULT
#undef CVN_INTEGER_COMPARE
#undef CVN_INTEGER_TEST
#undef CVN_FAMILY_OPERATIONS
#undef CVN_FAMILY_OPERATIONS_L
#undef CVN_FAMILY_OPERATIONS_G
#undef CVN_FAMILY_OPERATIONS_P
#undef CVN_ARITHMETIC
#undef CVN_BITWISE
#undef CVN_COMPARISONS
#undef CVN_GENERIC_SLOTS
#undef CVN_EXPAND
#undef CVN_FAMILY_TESTS_G
#undef CVN_FAMILY_TESTS_P
#undef CVN_FAMILY_TESTS_L
#undef CVN_FAMILY_TESTS_OF
#undef CVN_COMPUTE_ADD
#undef CVN_COMPUTE_SUB
#undef CVN_COMPUTE_MUL
#undef CVN_COMPUTE_DIV
#undef CVN_COMPUTE_MOD
#undef CVN_COMPUTE_AND
#undef CVN_COMPUTE_OR
#undef CVN_COMPUTE_XOR
#undef CVN_COMPUTE_SHL
#undef CVN_COMPUTE_SHR
#undef CVN_COMPUTE_EQ
#undef CVN_COMPUTE_NE
#undef CVN_COMPUTE_GE
#undef CVN_COMPUTE_GT
#undef CVN_COMPUTE_LE
#undef CVN_COMPUTE_LT
#undef CVN_FOR_TEST
#undef CVN_FOR_STEP
#undef CVN_FOR_SLOW_STEP
#undef CVN_LIMIT_INTEGER_L
#undef CVN_LIMIT_INTEGER_G
#undef CVN_LIMIT_INTEGER_K
#undef CVN_LIMIT_VALUE_L
#undef CVN_LIMIT_VALUE_G
#undef CVN_LIMIT_VALUE_K
#undef CVN_STEP_OPERATIONS
}

#undef CVN_FLAT_OPERANDS
#undef CVN_FLAT_FAMILIES
#undef CVN_FLAT_STORES
#undef CVN_FLAT_COUNTERS
